#pragma once
// The channel that carries a background job's progress and outcome to the UI thread.
//
// Unbounded and multi-producer: any number of senders (copies of one `Sender`) push
// messages from any thread; one `Receiver` takes them in the order they were sent
// (the order of one sender's messages is kept; messages of different senders
// interleave in the order their sends happened). Sending never blocks and never
// fails while the receiver exists.
//
// The frame loop never waits: it asks with `try_receive`, which answers with a
// message, with "nothing yet" (`Missing::Empty`), or with "the sending side is gone
// and left nothing more" (`Missing::Disconnected`, once every sender has been
// destroyed and every message sent before has been taken). Messages sent before the
// last sender went are always delivered first.
//
// A channel is shared state owned by its two ends: whichever end goes last frees
// it. Nothing here starts a thread.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <utility>

namespace quorvel_app::job {

// Why a receive gave no message.
enum class Missing {
    Empty,         // nothing has arrived yet (or the wait ran out); senders remain
    Disconnected,  // every sender is gone and every message has been taken
};

template <class T>
class Sender;
template <class T>
class Receiver;

namespace detail {

template <class T>
struct Shared {
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<T> queue;
    std::size_t senders = 0;
    bool receiver = true;
};

}  // namespace detail

// A sending end. Copies share the channel; the channel counts as disconnected once
// the last copy is destroyed (or moved from and destroyed).
template <class T>
class Sender {
public:
    Sender(const Sender& other) : shared_(other.shared_) { attach(); }
    Sender(Sender&& other) noexcept = default;
    Sender& operator=(const Sender& other) {
        if (this != &other) {
            detach();
            shared_ = other.shared_;
            attach();
        }
        return *this;
    }
    Sender& operator=(Sender&& other) noexcept {
        if (this != &other) {
            detach();
            shared_ = std::move(other.shared_);
        }
        return *this;
    }
    ~Sender() { detach(); }

    // Queues `message` and wakes a waiting receiver. Returns false, dropping the
    // message, when the receiver is gone. Callable from any thread; never blocks
    // beyond the channel's short lock.
    bool send(T message) const {
        if (!shared_) return false;
        {
            std::lock_guard lock(shared_->mutex);
            if (!shared_->receiver) return false;
            shared_->queue.push_back(std::move(message));
        }
        shared_->arrived.notify_one();
        return true;
    }

    // Whether the receiving end has been destroyed (a job may stop early then).
    [[nodiscard]] bool receiver_gone() const {
        if (!shared_) return true;
        std::lock_guard lock(shared_->mutex);
        return !shared_->receiver;
    }

private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> channel();

    explicit Sender(std::shared_ptr<detail::Shared<T>> shared) : shared_(std::move(shared)) { attach(); }

    void attach() {
        if (!shared_) return;
        std::lock_guard lock(shared_->mutex);
        ++shared_->senders;
    }
    void detach() {
        if (!shared_) return;
        bool last = false;
        {
            std::lock_guard lock(shared_->mutex);
            last = --shared_->senders == 0;
        }
        if (last) shared_->arrived.notify_all();
        shared_.reset();
    }

    std::shared_ptr<detail::Shared<T>> shared_;
};

// The receiving end: one per channel, move-only, used by one thread at a time.
template <class T>
class Receiver {
public:
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    Receiver(Receiver&& other) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            close();
            shared_ = std::move(other.shared_);
        }
        return *this;
    }
    ~Receiver() { close(); }

    // Takes the oldest message without waiting: the message, `Missing::Empty` when
    // nothing has arrived and a sender remains, or `Missing::Disconnected` when every
    // sender is gone and nothing is left (also for a moved-from receiver).
    std::expected<T, Missing> try_receive() {
        if (!shared_) return std::unexpected(Missing::Disconnected);
        std::lock_guard lock(shared_->mutex);
        return take_locked();
    }

    // Waits until a message arrives, every sender is gone, or `deadline` passes
    // (`Missing::Empty`). For worker threads and tests; the UI thread never waits.
    template <class Clock, class Duration>
    std::expected<T, Missing> receive_until(std::chrono::time_point<Clock, Duration> deadline) {
        if (!shared_) return std::unexpected(Missing::Disconnected);
        std::unique_lock lock(shared_->mutex);
        shared_->arrived.wait_until(lock, deadline,
                                    [&] { return !shared_->queue.empty() || shared_->senders == 0; });
        return take_locked();
    }

    // Waits until a message arrives or every sender is gone; never `Missing::Empty`.
    std::expected<T, Missing> receive() {
        if (!shared_) return std::unexpected(Missing::Disconnected);
        std::unique_lock lock(shared_->mutex);
        shared_->arrived.wait(lock, [&] { return !shared_->queue.empty() || shared_->senders == 0; });
        return take_locked();
    }

private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> channel();

    explicit Receiver(std::shared_ptr<detail::Shared<T>> shared) : shared_(std::move(shared)) {}

    std::expected<T, Missing> take_locked() {
        if (!shared_->queue.empty()) {
            T message = std::move(shared_->queue.front());
            shared_->queue.pop_front();
            return message;
        }
        return std::unexpected(shared_->senders == 0 ? Missing::Disconnected : Missing::Empty);
    }

    void close() {
        if (!shared_) return;
        std::deque<T> dropped;  // destroyed outside the lock
        {
            std::lock_guard lock(shared_->mutex);
            shared_->receiver = false;
            dropped.swap(shared_->queue);
        }
        shared_.reset();
    }

    std::shared_ptr<detail::Shared<T>> shared_;
};

// A new channel: its one sender (copy it for more producers) and its receiver.
template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
    auto shared = std::make_shared<detail::Shared<T>>();
    return {Sender<T>(shared), Receiver<T>(shared)};
}

}  // namespace quorvel_app::job
