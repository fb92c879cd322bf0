// Decoding the pieces of a gzip member between consecutive checkpoints of its index on
// worker threads, handed to one consumer in stream order.
//
// Piece i runs from checkpoint i to checkpoint i + 1; each is decoded from its
// checkpoint's state with the file's bytes from its input offset, and must give exactly
// the bytes between the two output offsets. Memory is bounded: besides the piece the
// consumer holds, at most `workers` pieces are decoded ahead of it. Destroying the decoder stops the workers
// after the piece each is on.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "formats/gzip_index.hpp"
#include "platform/error.hpp"
#include "platform/file.hpp"

namespace quarn::formats {

// Workers worth starting here: none on a single hardware thread, where the pieces
// would only take turns with the reader.
std::size_t gzip_piece_workers();

class GzipSegments {
public:
    // With no worker (or when no thread can start), each piece is decoded by next().
    static std::unique_ptr<GzipSegments> start(platform::File file,
                                               std::shared_ptr<const GzipIndex> index,
                                               std::size_t workers);
    virtual ~GzipSegments() = default;

    // The next piece's data, valid until the following call; empty after the last one
    // (a piece is never empty: checkpoints lie at growing output offsets). A stream that
    // ends early fails with "gzip stream is truncated", one that does not decode as the
    // index says with "DEFLATE data is damaged"; every later call fails the same way.
    virtual Result<std::span<const std::uint8_t>> next() = 0;
};

}  // namespace quarn::formats
