// Finished outputs flushed to the device by a few threads while the next members are
// decoded and written. One file flushed after another costs a journal commit each;
// flushes that run at the same time share commits (ext4 and NTFS both group them), so a
// tree of many small files reaches the device in a fraction of the time. The promise is
// unchanged: a job reports success only after drain() saw every output flushed, and an
// output whose flush failed, or that never got its turn after a failure or a stop, is
// removed. The pool is bounded in files and bytes (open handles and dirty data waiting
// for the device); a hand-over waits while it is full.
//
// Where the file system offers one flush for everything on it (platform File::
// flush_volume: syncfs on Linux), a flusher only starts an output's writeback and keeps
// it open in a batch; one volume flush makes the whole batch durable (data, lengths,
// names, the device's cache), and only then do its outputs count as flushed. That is
// one device cache flush for a batch instead of one per file. The volume flush also
// waits for what other programs have written to that file system and not yet flushed,
// so batches are bounded (FlushLimits::batch_files, batch_bytes) and an output of
// batch_bytes or more gets its own flush: a batch waits at most for what they wrote
// while it filled, on top of its own. A stop finishes the flush of the batches, as of
// any flush under way. When a volume flush fails, each output of the batch is
// flushed by itself: a failing one is the error and is removed, the others stay
// (now durable), and when none fails the volume's error is the job's. Elsewhere
// (Windows, FUSE, network file systems) every output has its own flush as before.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>
#include <vector>

#include "engine/entry_copy.hpp"

namespace quarn::engine {

struct FlushLimits {
    unsigned threads = 8;
    std::size_t files = 64;              // outputs handed over and not yet flushed
    std::uint64_t bytes = 64 * 1048576;  // their data; one larger output passes alone
    // Outputs held open for one volume flush (each handle stays open until it), at most
    // two batches at a time: one being flushed, the next one filling.
    std::size_t batch_files = 256;
    std::uint64_t batch_bytes = 32 * 1048576;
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
    // Takes a decoded output to be created, written, flushed and closed (write_decoded).
    // A failure to write it is the pool's error, as a failed flush is, but ends the pool
    // as a stop does: the outputs handed over before it are completed. Decoded outputs
    // still waiting after an error or a stop are dropped: they were never created.
    Status submit(DecodedOutput output);
    // The first error so far, if any.
    Status status();
    // Waits until every output handed over is flushed and closed. After a flush error,
    // waits only for the flushes under way, removes the outputs still waiting and
    // returns that error. After an output could not be written, completes the outputs
    // under way, as abandon() does, and returns that error.
    Status drain();
    // For a stop: waits for the flushes under way, finishes those of the outputs in
    // batches (one volume flush each) and removes the outputs still waiting. An error
    // of those flushes is kept for status() and drain().
    void abandon();

    // Outputs flushed (and their bytes); final after drain() or abandon().
    std::uint64_t flushed_files();
    std::uint64_t flushed_bytes();

private:
    // Outputs held open for one volume flush: all on the file system `domain`.
    struct Batch {
        std::vector<FinishedOutput> outputs;
        std::uint64_t bytes = 0;
        std::uint64_t domain = 0;
    };
    // What a batch's flush proved durable, and its first error.
    struct BatchOutcome {
        std::uint64_t files = 0;
        std::uint64_t bytes = 0;
        Status status;
    };

    // An output handed over: written already, or still to be written by a flusher.
    using Handed = std::variant<FinishedOutput, DecodedOutput>;

    void run();
    Status hand_over(Handed handed);
    // The output handed over, written first when it came decoded; none when it could
    // not be written (the pool's error then says why).
    FinishedOutput* written(Handed& handed, std::unique_lock<std::mutex>& lock);
    // Flushes one output by itself; true when it is durable (closed, counted).
    bool flush_alone(FinishedOutput& output, std::unique_lock<std::mutex>& lock);
    // Starts `output`'s writeback and adds it to the filling batch; false when it
    // cannot join one (another file system, too large, no volume flush there).
    bool join_batch(FinishedOutput& output, std::unique_lock<std::mutex>& lock);
    static BatchOutcome flush_batch(Batch& batch);
    // Counts what a batch's flush made durable and records its error.
    void settle(BatchOutcome outcome);
    // Hands the filling batch to the flushers when it is full, or at all when `now`.
    void seal(bool now);
    // Records a failed flush: nothing more is flushed, and what is not durable goes.
    void failed(Error error);
    // Records an error; the first one is the pool's. No more outputs are taken.
    void refused(Error error);
    // What abandon() and drain() after an error do: waits for the flushers at work,
    // flushes the batches (unless a flush failed) and removes what still waits.
    void complete_under_way(std::unique_lock<std::mutex>& lock);
    void start_threads();
    // Removes the waiting outputs; called with the lock held, once no flusher takes more.
    void discard_waiting(std::unique_lock<std::mutex>& lock);
    bool full(std::uint64_t size) const;

    const FlushLimits m_limits;
    std::mutex m_mutex;
    std::condition_variable m_work;  // an output waits, or the pool is stopping
    std::condition_variable m_done;  // a flush ended
    std::deque<Handed> m_waiting;
    Batch m_filling;                // writeback started, waiting for the batch to fill
    std::optional<Batch> m_sealed;  // full, waiting for a flusher to flush its volume
    bool m_batch_flushing = false;
    std::size_t m_flushing = 0;     // outputs a flusher took from m_waiting
    std::size_t m_pending_files = 0;  // waiting and being flushed or batched
    std::uint64_t m_pending_bytes = 0;
    std::uint64_t m_flushed_files = 0;
    std::uint64_t m_flushed_bytes = 0;
    std::optional<Error> m_error;
    bool m_flush_failed = false;
    bool m_stopping = false;
    bool m_started = false;
    std::vector<std::thread> m_threads;
};

}  // namespace quarn::engine
