#pragma once
// What the renderer keeps for the paint callbacks of the frame: one value of each
// type, stored under the type's identity. Inserting a value of a type that is there
// already replaces it. Owned by the frame driver for the window's whole life (it
// outlives the application, so GL objects held here are released while the context
// is still current); UI thread only.

#include <any>
#include <map>
#include <memory>
#include <typeindex>

namespace quorvel_app::render {

class Resources {
public:
    // Stores `value` under its type, replacing an earlier one; answers the stored one.
    template <class T>
    T& insert(std::unique_ptr<T> value) {
        T& kept = *value;
        values_[std::type_index(typeid(T))] = std::shared_ptr<T>(std::move(value));
        return kept;
    }
    // The stored value of type T, or null.
    template <class T>
    [[nodiscard]] T* get() const {
        const auto it = values_.find(std::type_index(typeid(T)));
        if (it == values_.end()) return nullptr;
        return static_cast<T*>(it->second.get());
    }
    // Releases every value (before the GL context goes).
    void clear() { values_.clear(); }

private:
    std::map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace quorvel_app::render
