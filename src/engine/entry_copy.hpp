// Streams one member's data into an output file: size enforced against the catalogue
// before a byte too many is written, progress after every chunk, cancellation between
// chunks. write_new_file flushes the output to the device at the end; a caller of
// copy_entry_data flushes it itself once it has finished the file, and standard
// extraction hands its outputs over finished but not yet flushed, or, for a small
// member, read whole and not yet created (see flush_pool.hpp).
#pragma once

#include <span>
#include <vector>

#include "engine/member_metadata.hpp"
#include "engine/records.hpp"
#include "formats/byte_reader.hpp"
#include "formats/sha256.hpp"
#include "platform/file.hpp"

namespace quarn::engine {

inline constexpr std::size_t kChunkSize = 1'048'576;

// Which digests the caller reads: standard extraction only needs the size (the ZIP
// reader checks CRCs itself); reclaim needs the CRC-32 and SHA-256 of what was written.
enum class Digests { SizeOnly, All };

struct DigestRecord {
    formats::Sha256Digest sha256{};
    std::uint64_t size = 0;
    std::uint32_t crc32 = 0;
};

// `buffer` is the job's chunk buffer (at most kChunkSize bytes are used per read).
// The sizes are enforced here too, for readers that do not check them. Once the data is
// complete the member's `metadata` is applied; the caller's flush then makes both
// durable.
Result<DigestRecord> copy_entry_data(formats::ByteReader& reader, platform::File& file,
                                     std::uint64_t expected,
                                     const ProgressUpdate& progress_template,
                                     const ProgressSink& sink, const CancelFlag& cancel,
                                     std::span<std::uint8_t> buffer, Digests digests,
                                     const MemberMetadata& metadata = {});

// An output whose data is all written and checked, still open and not yet flushed.
// It stays open until it is flushed or discarded, so the open file itself tells which
// file this job made: its identity is read only when it is to be removed.
struct FinishedOutput {
    platform::File file;
    Path path;
    std::uint64_t size = 0;
    // Where the output's opening falls among all outputs' (open_order()): a flush of the
    // whole file system reports the write errors seen since the handle it goes through
    // was opened, so a batch is flushed through the one opened first.
    std::uint64_t opened = 0;
};

// The next number in the order outputs are opened in; taken right after an output is
// opened, before any of its data is written.
std::uint64_t open_order();

// A small member's data, read whole and checked, whose output is not created yet: a
// flusher creates and writes it (FlushPool::submit), so that many small outputs are
// created on several threads while the next members are decoded. Nothing of a member
// whose data turns out wrong reaches the destination.
struct DecodedOutput {
    Path path;
    std::vector<std::uint8_t> data;
    MemberMetadata metadata;
};

// The largest member read whole ahead of its output; the flush pool's bound in files
// then bounds the memory they hold.
inline constexpr std::uint64_t kLargestDecodedOutput = 128 * 1024;

// Reads a member's `expected` bytes whole, checked as write_unflushed_file checks them.
Result<DecodedOutput> decode_output(formats::ByteReader& reader, const Path& path,
                                    std::uint64_t expected, const ProgressUpdate& progress_template,
                                    const ProgressSink& sink, const CancelFlag& cancel,
                                    std::span<std::uint8_t> buffer,
                                    const MemberMetadata& metadata = {});

// Creates a decoded output new and writes it, unflushed, as write_unflushed_file does.
Result<FinishedOutput> write_decoded(DecodedOutput decoded);

// Creates `path` new and copies into it without flushing; on failure removes it only
// while it is still the file this call created.
Result<FinishedOutput> write_unflushed_file(formats::ByteReader& reader, const Path& path,
                                            std::uint64_t expected,
                                            const ProgressUpdate& progress_template,
                                            const ProgressSink& sink, const CancelFlag& cancel,
                                            std::span<std::uint8_t> buffer,
                                            const MemberMetadata& metadata = {});

// Closes a finished output that will not be completed and removes it while it is ours.
void discard(FinishedOutput& output);

// write_unflushed_file, then the flush and close. Returns the bytes written.
Result<std::uint64_t> write_new_file(formats::ByteReader& reader, const Path& path,
                                     std::uint64_t expected,
                                     const ProgressUpdate& progress_template,
                                     const ProgressSink& sink, const CancelFlag& cancel,
                                     std::span<std::uint8_t> buffer,
                                     const MemberMetadata& metadata = {});

// Deletes `path` if it still has `identity`; errors are ignored (best-effort clean-up).
void remove_if_ours(const Path& path, const Identity& identity);

// A chunk buffer that is not zero-filled on allocation (it is always written before read).
class ChunkBuffer {
public:
    ChunkBuffer() : m_data(new std::uint8_t[kChunkSize]) {}
    std::span<std::uint8_t> span() { return {m_data.get(), kChunkSize}; }

private:
    std::unique_ptr<std::uint8_t[]> m_data;
};

}  // namespace quarn::engine
