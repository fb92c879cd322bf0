#include "formats/crc32.hpp"

#include <isa-l/crc.h>
#include <zlib.h>

namespace quarn::formats {

CodecBackend default_codec_backend() {
#ifdef QUARN_CODEC_ZLIB
    return CodecBackend::Zlib;
#else
    return CodecBackend::IsaL;
#endif
}

std::uint32_t crc32_update(std::uint32_t crc, std::span<const std::uint8_t> data,
                           CodecBackend backend) {
    if (backend == CodecBackend::IsaL) {
        // ISA-L takes a 64-bit length; one call covers any span.
        return ::crc32_gzip_refl(crc, data.data(), data.size());
    }
    // zlib's length parameter is 32-bit: feed large spans in slices.
    uLong value = crc;
    std::size_t done = 0;
    while (done < data.size()) {
        const std::size_t n = std::min<std::size_t>(data.size() - done, 1u << 30);
        value = ::crc32(value, data.data() + done, static_cast<uInt>(n));
        done += n;
    }
    return static_cast<std::uint32_t>(value);
}

std::uint32_t crc32_combine(std::uint32_t crc_a, std::uint32_t crc_b, std::uint64_t length_b) {
    // zlib's length is a long, 32 bits on Windows. Combining is crc_a moved past the
    // length of B, then crc_b added; the move is done in slices (crc_b 0 adds nothing).
    constexpr std::uint64_t kSlice = std::uint64_t{1} << 30;
    uLong value = crc_a;
    while (length_b > kSlice) {
        value = ::crc32_combine(value, 0, static_cast<z_off_t>(kSlice));
        length_b -= kSlice;
    }
    return static_cast<std::uint32_t>(
        ::crc32_combine(value, crc_b, static_cast<z_off_t>(length_b)));
}

}  // namespace quarn::formats
