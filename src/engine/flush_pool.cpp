#include "engine/flush_pool.hpp"

#include <algorithm>
#include <exception>
#include <utility>

namespace quarn::engine {
namespace {

// The fewest outputs a volume flush is used for (see flush_batch).
constexpr std::size_t kSmallestVolumeBatch = 4;
// Outputs handed over per flusher woken (see submit).
constexpr std::size_t kWakeEvery = 8;
// An output this large wakes a flusher by itself.
constexpr std::uint64_t kWakeAtOnce = 1024 * 1024;

}  // namespace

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

namespace {

std::uint64_t size_of(const std::variant<FinishedOutput, DecodedOutput>& handed) {
    if (const auto* decoded = std::get_if<DecodedOutput>(&handed)) return decoded->data.size();
    return std::get<FinishedOutput>(handed).size;
}

// Removes an output that will not be completed; a decoded one was never created.
void drop(std::variant<FinishedOutput, DecodedOutput>& handed) {
    if (auto* output = std::get_if<FinishedOutput>(&handed)) discard(*output);
}

}  // namespace

Status FlushPool::submit(FinishedOutput output) { return hand_over(std::move(output)); }

Status FlushPool::submit(DecodedOutput output) { return hand_over(std::move(output)); }

Status FlushPool::hand_over(Handed handed) {
    std::unique_lock lock(m_mutex);
    if (!m_started) start_threads();
    if (m_error) {
        lock.unlock();
        drop(handed);
        return fail(*m_error);
    }
    const std::uint64_t size = size_of(handed);
    if (m_threads.empty()) {
        FinishedOutput* output = written(handed, lock);
        if (output == nullptr || !flush_alone(*output, lock)) return fail(*m_error);
        return {};
    }
    if (full(size)) m_work.notify_all();
    m_done.wait(lock, [&] { return m_error || !full(size); });
    if (m_error) {
        lock.unlock();
        drop(handed);
        return fail(*m_error);
    }
    m_pending_files += 1;
    m_pending_bytes += size;
    const bool decoded = std::holds_alternative<DecodedOutput>(handed);
    m_waiting.push_back(std::move(handed));
    // A woken flusher takes outputs until none waits, so one is woken for every few
    // small outputs (a wake-up is a system call and a switch, more than starting an
    // output's writeback), another as the queue grows past the flushers at work; a
    // larger output at once, its flush overlapping the next members' decoding from the
    // start; a full pool and drain() wake them all. A decoded output is worth a flusher
    // of its own (its file is still to be created and written); waking one costs
    // nothing while every flusher is at work.
    const bool wake = decoded || size >= kWakeAtOnce ||
                      m_waiting.size() >= kWakeEvery * (m_flushing + 1);
    lock.unlock();
    if (wake) m_work.notify_one();
    return {};
}

Status FlushPool::status() {
    const std::lock_guard lock(m_mutex);
    if (m_error) return fail(*m_error);
    return {};
}

void FlushPool::failed(Error error) {
    m_flush_failed = true;
    refused(std::move(error));
    m_work.notify_all();
}

void FlushPool::refused(Error error) {
    if (!m_error) m_error = std::move(error);
}

void FlushPool::seal(bool now) {
    if (m_sealed || m_filling.outputs.empty()) return;
    if (!now && m_filling.outputs.size() < m_limits.batch_files &&
        m_filling.bytes < m_limits.batch_bytes)
        return;
    m_sealed = std::move(m_filling);
    m_filling = {};
    m_work.notify_one();
}

FinishedOutput* FlushPool::written(Handed& handed, std::unique_lock<std::mutex>& lock) {
    if (auto* decoded = std::get_if<DecodedOutput>(&handed)) {
        lock.unlock();
        Result<FinishedOutput> output = write_decoded(std::move(*decoded));
        lock.lock();
        if (!output) {
            refused(std::move(output).error());
            return nullptr;
        }
        handed = std::move(*output);
    }
    return &std::get<FinishedOutput>(handed);
}

bool FlushPool::flush_alone(FinishedOutput& output, std::unique_lock<std::mutex>& lock) {
    lock.unlock();
    Status flushed = output.file.flush();
    if (flushed)
        output.file.close();
    else
        discard(output);
    lock.lock();
    if (!flushed) {
        failed(std::move(flushed).error());
        return false;
    }
    m_flushed_files += 1;
    m_flushed_bytes += output.size;
    return true;
}

bool FlushPool::join_batch(FinishedOutput& output, std::unique_lock<std::mutex>& lock) {
    if (output.size >= m_limits.batch_bytes || m_limits.batch_files == 0) return false;
    lock.unlock();
    const std::optional<std::uint64_t> domain = output.file.volume_flush_domain();
    if (domain) output.file.start_writeback();
    lock.lock();
    // Outputs on another file system than the filling batch's (a mount inside the
    // destination) are rare: each gets its own flush.
    if (!domain || (!m_filling.outputs.empty() && m_filling.domain != *domain)) return false;
    m_filling.domain = *domain;
    m_filling.bytes += output.size;
    m_filling.outputs.push_back(std::move(output));
    seal(false);
    return true;
}

void FlushPool::settle(BatchOutcome outcome) {
    m_flushed_files += outcome.files;
    m_flushed_bytes += outcome.bytes;
    if (!outcome.status) failed(std::move(outcome.status).error());
}

FlushPool::BatchOutcome FlushPool::flush_batch(Batch& batch) {
    BatchOutcome outcome;
    // A volume flush costs two device cache flushes and whatever else waits on that
    // file system: a batch of a few outputs (a drain soon after the last one) is
    // cheaper flushed one output at a time. The volume flush goes through the handle
    // opened first, because it reports the write errors the file system saw since
    // that handle was opened: those of every output in the batch.
    Status volume = fail(Error("not flushed as a whole"));
    if (batch.outputs.size() >= kSmallestVolumeBatch) {
        const auto oldest = std::min_element(
            batch.outputs.begin(), batch.outputs.end(),
            [](const FinishedOutput& a, const FinishedOutput& b) { return a.opened < b.opened; });
        volume = oldest->file.flush_volume();
    }
    std::optional<Error> first;
    for (FinishedOutput& output : batch.outputs) {
        // After a failed volume flush each output's own flush tells which of them did
        // not make it.
        Status durable = volume ? Status{} : output.file.flush();
        if (durable) {
            output.file.close();
            outcome.files += 1;
            outcome.bytes += output.size;
            continue;
        }
        discard(output);
        if (!first) first = std::move(durable).error();
    }
    if (!first && !volume && batch.outputs.size() >= kSmallestVolumeBatch)
        first = volume.error();
    if (first) outcome.status = fail(std::move(*first));
    return outcome;
}

void FlushPool::run() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        // After a failed flush or a stop nothing more is flushed: what waits is removed.
        // After any error no more outputs are taken. While a full batch waits for its
        // flush no more outputs are taken either.
        m_work.wait(lock, [&] {
            return m_stopping || m_flush_failed || (m_sealed && !m_batch_flushing) ||
                   (!m_waiting.empty() && !m_sealed && !m_error);
        });
        if (m_stopping || m_flush_failed) return;
        if (m_sealed && !m_batch_flushing) {
            Batch batch = std::move(*m_sealed);
            m_sealed.reset();
            m_batch_flushing = true;
            seal(false);
            lock.unlock();
            BatchOutcome outcome = flush_batch(batch);
            lock.lock();
            m_batch_flushing = false;
            settle(std::move(outcome));
            m_work.notify_all();
            m_done.notify_all();
            continue;
        }
        Handed handed = std::move(m_waiting.front());
        m_waiting.pop_front();
        m_flushing += 1;
        const std::uint64_t size = size_of(handed);
        if (FinishedOutput* output = written(handed, lock))
            if (!join_batch(*output, lock)) flush_alone(*output, lock);
        m_flushing -= 1;
        m_pending_files -= 1;
        m_pending_bytes -= size;
        m_done.notify_all();
    }
}

void FlushPool::discard_waiting(std::unique_lock<std::mutex>& lock) {
    std::deque<Handed> waiting = std::move(m_waiting);
    m_waiting.clear();
    m_pending_files -= waiting.size();
    for (const Handed& handed : waiting)
        m_pending_bytes -= size_of(handed);
    for (Batch* batch : {&m_filling, m_sealed ? &*m_sealed : nullptr})
        if (batch != nullptr)
            for (FinishedOutput& output : batch->outputs)
                waiting.push_back(std::move(output));
    m_filling = {};
    m_sealed.reset();
    lock.unlock();
    for (Handed& handed : waiting)
        drop(handed);
    lock.lock();
}

Status FlushPool::drain() {
    std::unique_lock lock(m_mutex);
    m_work.notify_all();
    for (;;) {
        // Once every output has been taken, the filling batch is flushed however small.
        m_done.wait(lock, [&] {
            return (m_flushing == 0 && !m_batch_flushing) &&
                   (m_error || (m_waiting.empty() && !m_sealed));
        });
        if (m_error || m_filling.outputs.empty()) break;
        seal(true);
    }
    if (!m_error) return {};
    complete_under_way(lock);
    return fail(*m_error);
}

void FlushPool::abandon() {
    std::unique_lock lock(m_mutex);
    m_stopping = true;
    m_work.notify_all();
    complete_under_way(lock);
}

void FlushPool::complete_under_way(std::unique_lock<std::mutex>& lock) {
    m_done.wait(lock, [&] { return m_flushing == 0 && !m_batch_flushing; });
    // The outputs in batches had their flush begun (their writeback started): it is
    // finished, as a flush under way is, so a stop keeps the work already done.
    while (!m_flush_failed && (m_sealed || !m_filling.outputs.empty())) {
        seal(true);
        Batch batch = std::move(*m_sealed);
        m_sealed.reset();
        lock.unlock();
        BatchOutcome outcome = flush_batch(batch);
        lock.lock();
        settle(std::move(outcome));
    }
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
