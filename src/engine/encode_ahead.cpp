#include "engine/encode_ahead.hpp"

#include <exception>
#include <utility>

#include "platform/file.hpp"

namespace quarn::engine {
namespace {

constexpr std::size_t kKeptBuffer = 64 * 1024;

}  // namespace

EncodeAhead::EncodeAhead(const std::vector<SourceRecord>& records,
                         const formats::ZipEntryOptions& options, unsigned threads,
                         const CancelFlag& cancel, AheadLimits limits)
    : m_records(records), m_cancel(cancel), m_limits(limits) {
    // Without encoders (none asked for, or none that can start) the writer does it all.
    for (unsigned i = 0; i < threads; ++i) {
        auto encoder = formats::MemberEncoder::create(options);
        if (!encoder) break;
        const std::lock_guard lock(m_mutex);
        m_limit = encoder->limit();
        ++m_running;
        try {
            m_threads.emplace_back([this, e = std::move(*encoder)]() mutable { run(std::move(e)); });
        } catch (const std::exception&) {
            --m_running;
            break;
        }
    }
}

EncodeAhead::~EncodeAhead() {
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_room.notify_all();
    for (std::thread& thread : m_threads)
        thread.join();
}

bool EncodeAhead::small(std::size_t index) const {
    const SourceRecord& record = m_records[index];
    return !record.is_folder && record.size < m_limit;
}

std::optional<Result<formats::EncodedMember>> EncodeAhead::encode(
    formats::MemberEncoder& encoder, std::vector<std::uint8_t>& buffer,
    const SourceRecord& record) {
    platform::File source = TRY(open_collected(record));
    // One byte more than collected, to see a file that grew since.
    buffer.resize(static_cast<std::size_t>(record.size) + 1);
    const std::size_t read = TRY(source.read(buffer));
    TRY(check_unchanged(source, record, read));
    buffer.resize(read);
    formats::EncodedMember member;
    if (Status encoded = encoder.encode(buffer, member); !encoded)
        return fail(std::move(encoded).error());
    return member;
}

void EncodeAhead::run(formats::MemberEncoder encoder) {
    std::vector<std::uint8_t> buffer;
    std::unique_lock lock(m_mutex);
    for (;;) {
        // The next small file, claimed in order once there is room for it.
        while (m_next < m_records.size() && !small(m_next))
            ++m_next;
        if (m_next == m_records.size() || m_stopping) break;
        const std::uint64_t size = m_records[m_next].size;
        const bool room = m_slots.empty() || (m_slots.size() < m_limits.members &&
                                              m_bytes + size <= m_limits.bytes);
        if (!room) {
            ++m_idle;
            m_room.wait(lock);
            --m_idle;
            continue;
        }
        if (cancel_requested(m_cancel)) break;
        const std::size_t index = m_next++;
        m_slots.push_back({index, false, std::nullopt});
        m_bytes += size;
        lock.unlock();
        auto result = encode(encoder, buffer, m_records[index]);
        // A buffer kept at the largest size seen would hold up to a block per thread.
        if (buffer.capacity() > kKeptBuffer) buffer = {};
        lock.lock();
        for (Slot& slot : m_slots)
            if (slot.index == index) {
                slot.result = std::move(result);
                slot.done = true;
            }
        if (index == m_awaited) m_done.notify_one();
    }
    --m_running;
    m_done.notify_one();
}

std::optional<Result<formats::EncodedMember>> EncodeAhead::take(std::size_t index) {
    std::unique_lock lock(m_mutex);
    if (m_threads.empty() || !small(index)) return std::nullopt;
    // Claimed already, or about to be unless the encoders stopped.
    m_awaited = index;
    m_done.wait(lock, [&] {
        for (const Slot& slot : m_slots)
            if (slot.index == index) return slot.done;
        return m_running == 0 || m_next > index;
    });
    while (!m_slots.empty() && m_slots.front().index < index) {
        m_bytes -= m_records[m_slots.front().index].size;
        m_slots.pop_front();
    }
    if (m_slots.empty() || m_slots.front().index != index) return std::nullopt;
    std::optional<Result<formats::EncodedMember>> result = std::move(m_slots.front().result);
    m_bytes -= m_records[index].size;
    m_slots.pop_front();
    // Idle encoders are woken once a quarter of the room is free, not for every member
    // taken: waking them all each time would cost more than the encoding.
    const bool wake = m_idle > 0 && 4 * m_slots.size() <= 3 * m_limits.members &&
                      4 * m_bytes <= 3 * m_limits.bytes;
    lock.unlock();
    if (wake) m_room.notify_all();
    return result;
}

}  // namespace quarn::engine
