#include "engine/flush_pool.hpp"

#include <exception>
#include <utility>

namespace quarn::engine {

FlushPool::FlushPool(FlushLimits limits) : m_limits(limits) {}

FlushPool::~FlushPool() {
    abandon();
    for (std::thread& thread : m_threads)
        thread.join();
}

void FlushPool::start_threads() {
    m_started = true;
    // Fewer flushers than asked for (none, when the system refuses threads) only make
    // the flushes share fewer commits: submit() then flushes on the caller's thread.
    try {
        for (unsigned i = 0; i < m_limits.threads; ++i)
            m_threads.emplace_back([this] { run(); });
    } catch (const std::exception&) {
    }
}

bool FlushPool::full(std::uint64_t size) const {
    if (m_pending_files == 0) return false;
    return m_pending_files >= m_limits.files || m_pending_bytes + size > m_limits.bytes;
}

Status FlushPool::submit(FinishedOutput output) {
    std::unique_lock lock(m_mutex);
    if (!m_started) start_threads();
    if (m_error) {
        lock.unlock();
        discard(output);
        return fail(*m_error);
    }
    if (m_threads.empty()) {
        lock.unlock();
        if (Status flushed = output.file.flush(); !flushed) {
            discard(output);
            lock.lock();
            m_error = flushed.error();
            return fail(*m_error);
        }
        output.file.close();
        lock.lock();
        m_flushed_files += 1;
        m_flushed_bytes += output.size;
        return {};
    }
    m_done.wait(lock, [&] { return m_error || !full(output.size); });
    if (m_error) {
        lock.unlock();
        discard(output);
        return fail(*m_error);
    }
    m_pending_files += 1;
    m_pending_bytes += output.size;
    m_waiting.push_back(std::move(output));
    lock.unlock();
    m_work.notify_one();
    return {};
}

Status FlushPool::status() {
    const std::lock_guard lock(m_mutex);
    if (m_error) return fail(*m_error);
    return {};
}

void FlushPool::run() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        // After an error or a stop nothing more is flushed: what waits is removed.
        m_work.wait(lock, [&] { return m_stopping || m_error || !m_waiting.empty(); });
        if (m_stopping || m_error) return;
        FinishedOutput output = std::move(m_waiting.front());
        m_waiting.pop_front();
        m_flushing += 1;
        lock.unlock();
        Status flushed = output.file.flush();
        if (flushed)
            output.file.close();
        else
            discard(output);
        lock.lock();
        m_flushing -= 1;
        m_pending_files -= 1;
        m_pending_bytes -= output.size;
        if (flushed) {
            m_flushed_files += 1;
            m_flushed_bytes += output.size;
        } else if (!m_error) {
            m_error = flushed.error();
            m_work.notify_all();
        }
        m_done.notify_all();
    }
}

void FlushPool::discard_waiting(std::unique_lock<std::mutex>& lock) {
    std::deque<FinishedOutput> waiting = std::move(m_waiting);
    m_waiting.clear();
    m_pending_files -= waiting.size();
    for (const FinishedOutput& output : waiting)
        m_pending_bytes -= output.size;
    lock.unlock();
    for (FinishedOutput& output : waiting)
        discard(output);
    lock.lock();
}

Status FlushPool::drain() {
    std::unique_lock lock(m_mutex);
    m_done.wait(lock, [&] { return m_flushing == 0 && (m_error || m_waiting.empty()); });
    if (!m_error) return {};
    discard_waiting(lock);
    return fail(*m_error);
}

void FlushPool::abandon() {
    std::unique_lock lock(m_mutex);
    m_stopping = true;
    m_work.notify_all();
    m_done.wait(lock, [&] { return m_flushing == 0; });
    discard_waiting(lock);
}

std::uint64_t FlushPool::flushed_files() {
    const std::lock_guard lock(m_mutex);
    return m_flushed_files;
}

std::uint64_t FlushPool::flushed_bytes() {
    const std::lock_guard lock(m_mutex);
    return m_flushed_bytes;
}

}  // namespace quarn::engine
