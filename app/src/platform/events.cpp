// The input queue: one transition per key and pointer button per frame.

#include "quorvel_app/platform/events.hpp"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <utility>

namespace quorvel_app::platform::events {

namespace {

// A key or pointer button, as one namespace: keys by code, buttons apart.
struct Control {
    bool button = false;
    int code = 0;
    bool operator==(const Control&) const = default;
};

// The key or button whose state this event changes, if it changes one.
std::optional<Control> transition_of(const Event& event) {
    if (const auto* key = std::get_if<Key>(&event)) {
        if (key->action == Action::Repeat) return std::nullopt;
        return Control{.button = false, .code = key->key};
    }
    if (const auto* button = std::get_if<PointerButton>(&event)) return Control{.button = true, .code = button->button};
    return std::nullopt;
}

}  // namespace

void Queue::push(Event event) {
    const std::scoped_lock lock(mutex_);
    queue_.push_back(std::move(event));
}

std::vector<Event> Queue::take() {
    const std::scoped_lock lock(mutex_);
    std::vector<Control> seen;
    std::size_t count = 0;
    for (; count < queue_.size(); ++count) {
        const auto control = transition_of(queue_[count]);
        if (!control) continue;
        if (std::ranges::find(seen, *control) != seen.end()) break;
        seen.push_back(*control);
    }
    std::vector<Event> out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) out.push_back(std::move(queue_[i]));
    queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(count));
    return out;
}

bool Queue::pending() const {
    const std::scoped_lock lock(mutex_);
    return !queue_.empty();
}

}  // namespace quorvel_app::platform::events
