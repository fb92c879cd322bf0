// Finished outputs flushed to the device by a few threads while the next members are
// decoded and written. One file flushed after another costs a journal commit each;
// flushes that run at the same time share commits (ext4 and NTFS both group them), so a
// tree of many small files reaches the device in a fraction of the time. The promise is
// unchanged: a job reports success only after drain() saw every output flushed, and an
// output whose flush failed, or that never got its turn after a failure or a stop, is
// removed. The pool is bounded in files and bytes (open handles and dirty data waiting
// for the device); a hand-over waits while it is full.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "engine/entry_copy.hpp"

namespace quarn::engine {

struct FlushLimits {
    unsigned threads = 8;
    std::size_t files = 64;              // outputs handed over and not yet flushed
    std::uint64_t bytes = 64 * 1048576;  // their data; one larger output passes alone
};

class FlushPool {
public:
    explicit FlushPool(FlushLimits limits = {});
    // Stops as abandon() does.
    ~FlushPool();
    FlushPool(const FlushPool&) = delete;
    FlushPool& operator=(const FlushPool&) = delete;

    // Takes `output` to be flushed and closed. Fails with the first flush error seen so
    // far, if any; the output is then removed, as every output not yet flushed is.
    Status submit(FinishedOutput output);
    // The first flush error so far, if any.
    Status status();
    // Waits until every output handed over is flushed and closed. After a flush error,
    // waits only for the flushes under way, removes the outputs still waiting and
    // returns that error.
    Status drain();
    // For a stop: waits for the flushes under way and removes the outputs still waiting.
    void abandon();

    // Outputs flushed (and their bytes); final after drain() or abandon().
    std::uint64_t flushed_files();
    std::uint64_t flushed_bytes();

private:
    void run();
    void start_threads();
    // Removes the waiting outputs; called with the lock held, once no flusher takes more.
    void discard_waiting(std::unique_lock<std::mutex>& lock);
    bool full(std::uint64_t size) const;

    const FlushLimits m_limits;
    std::mutex m_mutex;
    std::condition_variable m_work;  // an output waits, or the pool is stopping
    std::condition_variable m_done;  // a flush ended
    std::deque<FinishedOutput> m_waiting;
    std::size_t m_flushing = 0;
    std::size_t m_pending_files = 0;  // waiting and being flushed
    std::uint64_t m_pending_bytes = 0;
    std::uint64_t m_flushed_files = 0;
    std::uint64_t m_flushed_bytes = 0;
    std::optional<Error> m_error;
    bool m_stopping = false;
    bool m_started = false;
    std::vector<std::thread> m_threads;
};

}  // namespace quarn::engine
