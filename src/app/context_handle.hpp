// The toolkit context handle a worker keeps to ask for a repaint of the window.
//
// Copies share one target. The window shell connects it to the toolkit's thread-safe
// wake-up call and disconnects it before the toolkit shuts down, so a worker that
// outlives the window (it is finishing its last send) never calls into a toolkit
// that is gone.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

namespace quarn::app {

class ContextHandle {
public:
    // A handle whose repaint requests go nowhere.
    ContextHandle() : m_target(std::make_shared<Target>()) {}
    explicit ContextHandle(std::function<void()> wake) : ContextHandle() {
        m_target->wake = std::move(wake);
    }

    // Safe from any thread.
    void request_repaint() const {
        const std::lock_guard lock(m_target->mutex);
        if (m_target->wake) m_target->wake();
    }

    // Later requests (through any copy) do nothing.
    void disconnect() const {
        const std::lock_guard lock(m_target->mutex);
        m_target->wake = nullptr;
    }

private:
    struct Target {
        std::mutex mutex;
        std::function<void()> wake;
    };
    std::shared_ptr<Target> m_target;
};

}  // namespace quarn::app
