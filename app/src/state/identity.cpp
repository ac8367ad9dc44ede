// The serial registry: weak references ordered by owner, under one lock.

#include "quorvel_app/identity.hpp"

#include <map>
#include <mutex>

namespace quorvel_app::identity {

namespace {

struct Registry {
    std::mutex mutex;
    std::map<std::weak_ptr<const void>, std::uint64_t, std::owner_less<std::weak_ptr<const void>>> serials;
    std::uint64_t next = 1;
};

Registry& registry() {
    static Registry shared;
    return shared;
}

}  // namespace

namespace detail {

std::uint64_t of_owner(const std::shared_ptr<const void>& owner) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    std::weak_ptr<const void> weak = owner;
    auto found = r.serials.find(weak);
    if (found != r.serials.end()) {
        // The weak reference held here keeps the control block alive, so its
        // address cannot be taken by a new object until the entry is pruned.
        return found->second;
    }
    const std::uint64_t serial = r.next++;
    r.serials.emplace(std::move(weak), serial);
    return serial;
}

}  // namespace detail

std::size_t prune() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    return std::erase_if(r.serials, [](const auto& entry) { return entry.first.expired(); });
}

std::size_t size() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    return r.serials.size();
}

}  // namespace quorvel_app::identity
