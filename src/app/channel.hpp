// An unbounded channel from one worker thread to the window's thread.
//
// The worker holds the sending end, the window the receiving end. The window only
// polls (never waits), so a mutex around a deque is all it takes. When the receiving
// end is dropped (a newer job replaced it, or the program is ending) the queue is
// emptied and every later send is a no-op that reports false: a worker never blocks
// on, or fails because of, a window that stopped listening.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace quarn::app {

namespace detail {
template <typename T>
struct ChannelState {
    std::mutex mutex;
    std::deque<T> queue;
    bool receiver_alive = true;
};
}  // namespace detail

template <typename T>
class Sender {
public:
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : m_state(std::move(state)) {}

    // Queues `message`; false (and nothing queued) when the receiver is gone.
    bool send(T message) const {
        const std::lock_guard lock(m_state->mutex);
        if (!m_state->receiver_alive) return false;
        m_state->queue.push_back(std::move(message));
        return true;
    }

private:
    std::shared_ptr<detail::ChannelState<T>> m_state;
};

template <typename T>
class Receiver {
public:
    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : m_state(std::move(state)) {}
    ~Receiver() { disconnect(); }
    Receiver(Receiver&& other) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            disconnect();
            m_state = std::move(other.m_state);
        }
        return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;

    // Every message queued now, oldest first, without waiting.
    std::vector<T> drain() {
        std::vector<T> messages;
        if (!m_state) return messages;
        const std::lock_guard lock(m_state->mutex);
        messages.reserve(m_state->queue.size());
        for (T& message : m_state->queue)
            messages.push_back(std::move(message));
        m_state->queue.clear();
        return messages;
    }

private:
    void disconnect() {
        if (!m_state) return;
        const std::lock_guard lock(m_state->mutex);
        m_state->receiver_alive = false;
        m_state->queue.clear();
    }

    std::shared_ptr<detail::ChannelState<T>> m_state;
};

template <typename T>
struct Channel {
    Sender<T> sender;
    Receiver<T> receiver;
};

template <typename T>
Channel<T> make_channel() {
    auto state = std::make_shared<detail::ChannelState<T>>();
    return Channel<T>{Sender<T>(state), Receiver<T>(state)};
}

}  // namespace quarn::app
