// The encoder side of the codec interface: a member's data goes in, its stored or
// raw-DEFLATE form comes out through a sink, and the CRC-32 of the data is kept on the
// way. The ZIP writer sees only this class.
//
// Two DEFLATE encoders sit behind it. The plain one is zlib on the caller's thread. The
// parallel one cuts the data into blocks that worker threads encode at the same time
// and puts the encoded blocks one after the other into one ordinary DEFLATE stream that
// every reader decodes; each block but the last ends byte-aligned on an empty stored
// block (a sync flush). It has two backends:
//  - libdeflate (the default): about twice zlib's speed at the same level. It takes no
//    dictionary, so each block is encoded on its own and blocks are long (1 MiB) to
//    keep the size within about one per cent of a one-pass stream. Every block but the
//    last is decoded again, to find where its final DEFLATE block starts, and compared
//    with its input on the way.
//  - zlib, as pigz does: every block is primed with the 32 KiB before it as its
//    dictionary, so matches reach back across the cut as they would in one pass, and
//    short blocks cost almost nothing in size.
// Either way the bytes depend only on the data, the level, the backend and the block
// length, never on the number of threads or the processor. The CRC-32 of each block is
// computed by the worker that encodes it and combined in order.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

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
    // CRC-32 of all the data handed to write(); complete once finish() succeeded.
    virtual std::uint32_t crc32() const = 0;
};

// Method 0: the data unchanged.
std::unique_ptr<Compressor> make_store_compressor();
// Method 8: raw DEFLATE (no zlib wrapper) by zlib at `level` 0 to 9; other levels fail.
Result<std::unique_ptr<Compressor>> make_deflate_compressor(int level);

// Threads that encode blocks for parallel compressors at one level. Shared by the
// members of an archive, so threads start once per archive, not once per member. Only
// one compressor at a time may use a pool (the ZIP writer encodes one member at a time).
class DeflateWorkers;

enum class DeflateBackend { Libdeflate, Zlib };

// Block lengths of the parallel encoder. With zlib: long enough that the extra cost per
// block (a dictionary to prime, a flush marker of about five bytes) stays well under
// one per cent, short enough that members of a few hundred KiB already use every core.
// With libdeflate, which starts every block without the window before it, blocks must
// be longer for the same size: 1 MiB gives about 0.3 to 1.2 per cent more than one
// pass of zlib on text and binaries, and less on mixed data (bench/codecs_bench.cpp).
inline constexpr std::size_t kParallelDeflateBlock = 256 * 1024;
inline constexpr std::size_t kLibdeflateBlock = 1024 * 1024;
std::size_t default_deflate_block(DeflateBackend backend);

// The backend creation uses at `level`: libdeflate, except at level 9, where it is
// barely faster than zlib (the check of its block joints eats the rest) and about
// 0.6 per cent larger, while whoever asks for level 9 asks for the smallest archive.
DeflateBackend preferred_deflate_backend(int level);

// `threads` 0 means one per hardware thread. Fails for a level outside 0 to 9 or when
// the encoder cannot start; when the system refuses threads, the blocks are encoded on
// the caller's thread, into the same bytes.
Result<std::shared_ptr<DeflateWorkers>> make_deflate_workers(
    int level, unsigned threads = 0, DeflateBackend backend = DeflateBackend::Libdeflate);
int deflate_workers_level(const DeflateWorkers& workers);

// Method 8 encoded by `workers` in blocks of `block_size` bytes (0: the backend's
// default). At most a few blocks per thread are held at any time, so memory does not
// grow with the member.
std::unique_ptr<Compressor> make_parallel_deflate_compressor(
    std::shared_ptr<DeflateWorkers> workers, std::size_t block_size = 0);

// A whole member's data encoded in one piece.
struct EncodedMember {
    std::vector<std::uint8_t> data;  // the encoded bytes
    std::uint32_t crc32 = 0;         // of the member's data
    std::uint64_t size = 0;          // the member's data length
};

// Encodes whole members on the calling thread into exactly the bytes the parallel
// encoder makes of them, for members shorter than one of its blocks (which it encodes
// as one final block). Many small members can so be encoded at the same time, each
// thread with an encoder of its own, and still give the archive of one thread.
class WholeMemberEncoder {
public:
    static Result<WholeMemberEncoder> create(int level, DeflateBackend backend);
    ~WholeMemberEncoder();
    WholeMemberEncoder(WholeMemberEncoder&&) noexcept;
    WholeMemberEncoder& operator=(WholeMemberEncoder&&) noexcept;

    // Members this long or longer are not encoded here: the parallel encoder cuts them.
    std::size_t limit() const;
    // Encodes `data`, shorter than limit(), into `out`; `data` is encoded in place and
    // left with unspecified contents.
    Status encode(std::vector<std::uint8_t>& data, EncodedMember& out);

private:
    struct State;
    explicit WholeMemberEncoder(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

}  // namespace quarn::formats
