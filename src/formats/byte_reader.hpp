// The one stream interface: read up to the buffer's size, 0 at the end of data.
// Streams compose (a gzip decoder wraps a file reader, a TAR entry reads from the
// decoder); each checks its own sizes and checksums at its end and fails with its
// own message.
#pragma once

#include <cstdint>
#include <span>

#include "platform/error.hpp"

namespace quarn::formats {

class ByteReader {
public:
    virtual ~ByteReader() = default;
    // Reads at most buffer.size() bytes; returns 0 only at the end of data.
    virtual Result<std::size_t> read(std::span<std::uint8_t> buffer) = 0;
};

}  // namespace quarn::formats
