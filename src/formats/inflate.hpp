// The codec interface: streaming inflate of raw DEFLATE data (RFC 1951), the payload of
// ZIP members and gzip members. ISA-L (isal_inflate) is the fast path, zlib the portable
// reference; both sit behind this one class, report the end of the stream the same way
// and fail with the same message, so callers never know which one runs.
//
// The caller owns both buffers. One call decodes until the input is used up, the output
// is full or the stream ends; nothing is buffered here beyond the decoder's own window.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "formats/crc32.hpp"
#include "platform/error.hpp"

namespace quarn::formats {

// A decoder's whole state between two calls, taken by Inflater::snapshot(). Decoding
// resumed from it continues the stream exactly where the snapshot was taken, with the
// input byte after the last one consumed until then. Opaque: only the backend that made
// it can read it.
struct InflateSnapshot;

struct InflateProgress {
    std::size_t consumed = 0;  // input bytes of this call that belong to the stream
    std::size_t produced = 0;  // output bytes written
    bool finished = false;     // the final block has ended and all its output was written
};

class Inflater {
public:
    static std::unique_ptr<Inflater> create(CodecBackend backend = default_codec_backend());
    virtual ~Inflater() = default;
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    virtual CodecBackend backend() const = 0;

    // Decodes from `input` into `output`. A call that returns without `finished` has
    // either consumed all of `input` or filled `output`; a damaged stream fails with
    // "DEFLATE data is damaged" and every later call fails the same way. Once
    // finished, `consumed` never counts bytes after the stream's end, and further
    // calls consume and produce nothing.
    virtual Result<InflateProgress> inflate(std::span<const std::uint8_t> input,
                                            std::span<std::uint8_t> output) = 0;

    // After the end of the stream: bytes handed in by EARLIER calls that lie after the
    // end (a decoder may read a few bytes ahead; ISA-L up to 8). They are the start of
    // whatever follows the stream, in order, in front of the unconsumed input.
    virtual std::span<const std::uint8_t> returned_input() const = 0;

    // Prepares for a new, independent stream (the next gzip member).
    virtual void reset() = 0;

    // Whether snapshot() can ever give a state (not with zlib here).
    virtual bool resumable() const { return false; }

    // The state after the last call, for decoding the rest of the stream elsewhere (on
    // another thread, in a later pass). Null where the backend cannot give it, after the
    // stream ended or failed, and while decoded output is still waiting to be handed out.
    virtual std::shared_ptr<const InflateSnapshot> snapshot() const { return nullptr; }

    // A decoder that continues from `snapshot` as the one that took it would have.
    static std::unique_ptr<Inflater> resume(const InflateSnapshot& snapshot);

protected:
    Inflater() = default;
};

}  // namespace quarn::formats
