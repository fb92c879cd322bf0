#include "engine/reclaim_digest.hpp"

#include <exception>

namespace quarn::engine {
namespace {

constexpr std::size_t kHandOverBytes = 128 * 1024;

}  // namespace

DigestBehind::DigestBehind() {
    try {
        m_thread = std::thread([this] { run(); });
    } catch (const std::exception&) {
    }
}

DigestBehind::~DigestBehind() {
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

void DigestBehind::run() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [&] { return m_stopping || m_busy; });
        if (m_busy) {
            // The chunk is the caller's until m_busy is cleared: it waits before reusing it.
            const std::span<const std::uint8_t> chunk = m_chunk;
            lock.unlock();
            m_sha.update(chunk);
            m_crc.update(chunk);
            lock.lock();
            m_busy = false;
            m_changed.notify_all();
            continue;
        }
        return;
    }
}

void DigestBehind::wait() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return !m_busy; });
}

void DigestBehind::begin() {
    wait();
    (void)m_sha.finish();  // also starts it anew, after a copy that failed half-way
    m_crc = formats::Crc32();
}

void DigestBehind::add(std::span<const std::uint8_t> data) {
    if (data.empty()) return;
    // A small chunk (a small file's whole data) is hashed here: handing it over costs
    // two thread wake-ups, more than hashing it.
    if (!m_thread.joinable() || data.size() < kHandOverBytes) {
        wait();
        m_sha.update(data);
        m_crc.update(data);
        return;
    }
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return !m_busy; });
    m_chunk = data;
    m_busy = true;
    lock.unlock();
    m_changed.notify_all();
}

DigestRecord DigestBehind::finish(std::uint64_t size) {
    wait();
    DigestRecord record;
    record.sha256 = m_sha.finish();
    record.crc32 = m_crc.value();
    record.size = size;
    return record;
}

DigestingReader::DigestingReader(formats::ByteReader& source, DigestBehind& digests)
    : m_source(source), m_digests(digests) {}

DigestingReader::~DigestingReader() { m_digests.wait(); }

Result<std::size_t> DigestingReader::read(std::span<std::uint8_t> buffer) {
    // The buffer may still be being hashed: the read must not overwrite it before.
    m_digests.wait();
    const std::size_t n = TRY(m_source.read(buffer));
    m_digests.add(buffer.first(n));
    return n;
}

}  // namespace quarn::engine
