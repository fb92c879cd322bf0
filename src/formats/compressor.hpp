// The encoder side of the codec interface: a member's data goes in, its stored or
// raw-DEFLATE form comes out through a sink. The ZIP writer sees only this class, so a
// parallel (block-splitting) DEFLATE encoder can replace the zlib one in one place.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "platform/error.hpp"

namespace quarn::formats {

// Receives encoded bytes in order.
class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual Status write(std::span<const std::uint8_t> data) = 0;
};

class Compressor {
public:
    virtual ~Compressor() = default;
    // Encodes `data`; output may be held back until later calls or finish().
    virtual Status write(std::span<const std::uint8_t> data, ByteSink& out) = 0;
    // Ends the stream and emits everything held back. The object may not be used again.
    virtual Status finish(ByteSink& out) = 0;
};

// Method 0: the data unchanged.
std::unique_ptr<Compressor> make_store_compressor();
// Method 8: raw DEFLATE (no zlib wrapper) by zlib at `level` 0 to 9; other levels fail.
Result<std::unique_ptr<Compressor>> make_deflate_compressor(int level);

}  // namespace quarn::formats
