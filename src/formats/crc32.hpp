// CRC-32 with the ZIP/gzip polynomial (reflected 0xEDB88320), streaming.
#pragma once

#include <cstdint>
#include <span>

namespace quarn::formats {

// Which implementation computes CRC-32 and inflates DEFLATE data. ISA-L is the fast
// path; zlib is the portable reference and fallback. Both must agree on every input.
enum class CodecBackend { IsaL, Zlib };

// The backend used when none is asked for: ISA-L unless QUARN_CODEC=zlib is compiled in.
CodecBackend default_codec_backend();

std::uint32_t crc32_update(std::uint32_t crc, std::span<const std::uint8_t> data,
                           CodecBackend backend = default_codec_backend());
// CRC-32 of A followed by B, from crc(A), crc(B) and the length of B.
std::uint32_t crc32_combine(std::uint32_t crc_a, std::uint32_t crc_b, std::uint64_t length_b);

class Crc32 {
public:
    explicit Crc32(CodecBackend backend = default_codec_backend()) : m_backend(backend) {}
    void update(std::span<const std::uint8_t> data) {
        m_value = crc32_update(m_value, data, m_backend);
    }
    std::uint32_t value() const { return m_value; }

private:
    CodecBackend m_backend;
    std::uint32_t m_value = 0;
};

}  // namespace quarn::formats
