#pragma once
// Per-widget temporary memory: values of any type kept between frames, keyed by the
// toolkit's widget id. One id may hold one value of each type. Entries live until they
// are removed (or the kit is destroyed); nothing is ever written to disk (the toolkit's
// ini file is off).
//
// The table belongs to the kit of the toolkit context (Kit::memory); the free functions
// below reach the current kit's table. Types must be copy-constructible.

#include <any>
#include <cstddef>
#include <typeindex>
#include <unordered_map>
#include <utility>

#include <imgui.h>

namespace quorvel_app::ui::memory {

class Memory {
public:
    // The value of type T for `id`, or null when there is none.
    template <class T>
    [[nodiscard]] T* get(ImGuiID id) {
        const auto it = entries_.find(Key{id, std::type_index(typeid(T))});
        return it == entries_.end() ? nullptr : std::any_cast<T>(&it->second);
    }
    template <class T>
    [[nodiscard]] const T* get(ImGuiID id) const {
        const auto it = entries_.find(Key{id, std::type_index(typeid(T))});
        return it == entries_.end() ? nullptr : std::any_cast<T>(&it->second);
    }
    // The value of type T for `id`, created from `init` when there is none.
    template <class T>
    T& get_or(ImGuiID id, T init = T{}) {
        auto [it, added] = entries_.try_emplace(Key{id, std::type_index(typeid(T))});
        if (added) it->second = std::move(init);
        return *std::any_cast<T>(&it->second);
    }
    // Stores `value` as the value of type T for `id` (replacing it).
    template <class T>
    void put(ImGuiID id, T value) {
        entries_[Key{id, std::type_index(typeid(T))}] = std::move(value);
    }
    // Removes the value of type T for `id`; false when there was none.
    template <class T>
    bool remove(ImGuiID id) {
        return entries_.erase(Key{id, std::type_index(typeid(T))}) > 0;
    }
    // Removes every value of `id`.
    void remove_all(ImGuiID id);
    [[nodiscard]] std::size_t size() const { return entries_.size(); }
    void clear() { entries_.clear(); }

private:
    struct Key {
        ImGuiID id;
        std::type_index type;
        bool operator==(const Key&) const = default;
    };
    struct Hash {
        std::size_t operator()(const Key& k) const noexcept {
            return std::hash<std::type_index>{}(k.type) * 0x9E3779B97F4A7C15ULL ^ k.id;
        }
    };
    std::unordered_map<Key, std::any, Hash> entries_;
};

// The current kit's table (see kit.hpp; the kit must exist).
[[nodiscard]] Memory& current();

template <class T>
[[nodiscard]] T* get(ImGuiID id) {
    return current().get<T>(id);
}
template <class T>
T& get_or(ImGuiID id, T init = T{}) {
    return current().get_or<T>(id, std::move(init));
}
template <class T>
void put(ImGuiID id, T value) {
    current().put<T>(id, std::move(value));
}
template <class T>
bool remove(ImGuiID id) {
    return current().remove<T>(id);
}

}  // namespace quorvel_app::ui::memory
