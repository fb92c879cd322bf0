// The digests reclaim records for each output (CRC-32 and SHA-256), taken on a thread of
// their own while the copy writes. Hashing a large file costs about as much as writing
// it, so doing both on one thread nearly doubles the time a step holds its outputs.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>
#include <thread>

#include "engine/entry_copy.hpp"
#include "formats/byte_reader.hpp"
#include "formats/crc32.hpp"
#include "formats/sha256.hpp"

namespace quarn::engine {

// Takes one chunk at a time and hashes it while the caller writes it; the caller may
// reuse a chunk's memory only after the next add() or wait() returned. Without a thread
// (the system refused one) it hashes on the caller's thread.
class DigestBehind {
public:
    DigestBehind();
    ~DigestBehind();
    DigestBehind(const DigestBehind&) = delete;
    DigestBehind& operator=(const DigestBehind&) = delete;

    // Starts the digests of a new output.
    void begin();
    // Waits until the chunk handed over last is hashed, then hands over `data`.
    void add(std::span<const std::uint8_t> data);
    // Waits until every chunk handed over is hashed.
    void wait();
    // The digests of everything handed over since begin(), with `size`.
    DigestRecord finish(std::uint64_t size);

private:
    void run();

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::span<const std::uint8_t> m_chunk;
    bool m_busy = false;
    bool m_stopping = false;
    formats::Sha256 m_sha;
    formats::Crc32 m_crc;
    std::thread m_thread;
};

// Reads from `source` and hands every chunk read to `digests` before returning it. A copy
// that writes each chunk it reads, and fails on anything else, so gets the digests of
// exactly the bytes it wrote. Waits for the last chunk's hashing when destroyed, so the
// caller's buffer is free again.
class DigestingReader final : public formats::ByteReader {
public:
    DigestingReader(formats::ByteReader& source, DigestBehind& digests);
    ~DigestingReader() override;
    DigestingReader(const DigestingReader&) = delete;
    DigestingReader& operator=(const DigestingReader&) = delete;
    Result<std::size_t> read(std::span<std::uint8_t> buffer) override;

private:
    formats::ByteReader& m_source;
    DigestBehind& m_digests;
};

}  // namespace quarn::engine
