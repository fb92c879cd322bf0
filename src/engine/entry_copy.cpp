/*
 * Copies one entry from a byte reader to a new file, either in one pass or in two steps: decode it
 * into memory first, then write it out. Both ways read through one loop that enforces the declared
 * size, and both create and finish the file with the same helpers. The order is create, write the
 * data, apply the metadata, flush, close. The unflushed variants stop before the flush and hand
 * back the open file, leaving the flush to their caller. Once such an output exists, a failure in
 * a later step here discards it.
 */
#include "engine/entry_copy.hpp"

#include <atomic>

#include "formats/crc32.hpp"
#include "platform/filesystem.hpp"

namespace quarn::engine {
namespace {

// A reader's own size check (its data longer or shorter than declared) as the message
// users are promised, with the reader's error as its cause; other errors unchanged.
Error with_size_message(Error error) {
    switch (error.kind()) {
        case ErrorKind::LongerThanDeclared:
            return with_context(std::move(error),
                                "Extracted file exceeds its declared archive size");
        case ErrorKind::ShorterThanDeclared:
            return with_context(std::move(error), "Extracted size does not match archive metadata");
        default:
            return error;
    }
}

// Reads `reader` to its end in chunks of `buffer`, each handed to `take`, with the sizes
// enforced, progress after every chunk and cancellation between chunks.
template <typename Take>
Result<DigestRecord> read_checked(formats::ByteReader& reader, std::uint64_t expected,
                                  const ProgressUpdate& progress_template, const ProgressSink& sink,
                                  const CancelFlag& cancel, std::span<std::uint8_t> buffer,
                                  Digests digests, Take&& take) {
    // Capping the chunk at kChunkSize keeps progress and cancellation regular even when the caller
    // lends a much larger buffer.
    const std::span<std::uint8_t> chunk = buffer.first(std::min(buffer.size(), kChunkSize));
    formats::Sha256 sha;
    formats::Crc32 crc;
    std::uint64_t total = 0;
    for (;;) {
        // Checked before each read, including the one that finds the end, so a cancel during the
        // last chunk still stops the entry.
        if (cancel_requested(cancel)) return fail(Error::cancelled());
        const Result<std::size_t> read = reader.read(chunk);
        if (!read) return fail(with_size_message(read.error()));
        const std::size_t n = *read;
        if (n == 0) break;
        // Tested before the addition, because a wrapped total would look small and pass the limit
        // check below.
        if (total > UINT64_MAX - n) return fail("Output size overflow");
        total += n;
        // Refused before the chunk is handed on, so `take` receives at most `expected` bytes. With
        // expected 10 and two chunks of 6, the first is taken and the second fails at total 12.
        if (total > expected) return fail("Extracted file exceeds its declared archive size");
        const std::span<const std::uint8_t> data = chunk.first(n);
        // The next read reuses the same memory, so `take` must write or copy the data before it
        // returns. Its error ends the loop.
        TRY(take(data));
        if (digests == Digests::All) {
            sha.update(data);
            crc.update(data);
        }
        if (sink) {
            ProgressUpdate update = progress_template;
            // The template carries the bytes done before this entry, and `total` is the running
            // sum within it. From 1000, chunks of 300 and 200 report 1300 and then 1500.
            update.bytes_done += total;
            sink(std::move(update));
        }
    }
    // Too much data has already returned above, so this catches an entry that ended early,
    // including one with no data where some was declared.
    if (total != expected) return fail("Extracted size does not match archive metadata");
    DigestRecord record;
    record.size = expected;
    // With SizeOnly the hash and CRC keep their default values and must not be read as digests of
    // the data.
    if (digests == Digests::All) {
        record.sha256 = sha.finish();
        record.crc32 = crc.value();
    }
    return record;
}

// copy_entry_data without the final flush.
Result<DigestRecord> copy_unflushed(formats::ByteReader& reader, platform::File& file,
                                    std::uint64_t expected, const ProgressUpdate& progress_template,
                                    const ProgressSink& sink, const CancelFlag& cancel,
                                    std::span<std::uint8_t> buffer, Digests digests) {
    return read_checked(reader, expected, progress_template, sink, cancel, buffer, digests,
                        [&](std::span<const std::uint8_t> data) { return file.write(data); });
}

// Creates `path` new for an output, with the bits `metadata` lets it be created with.
Result<FinishedOutput> create_output(const Path& path, MemberMetadata& metadata) {
    // Taken before creation because `metadata` may be changed here; callers pass that same object
    // on to finish_output afterwards.
    const std::optional<std::uint32_t> bits = take_creation_permissions(metadata);
    auto created = platform::File::create_new(path, bits);
    if (!created) {
        // The destination was checked for links before the job; one put there since
        // is refused by the creation itself, and named as such.
        if (auto now = platform::link_metadata(path); now && now->is_link())
            return fail("Symlinks and junctions are not supported: " + path_text(path));
        return fail(std::move(created).error());
    }
    FinishedOutput output;
    output.file = std::move(*created);
    // Numbered after the creation succeeded, so a refused path uses up no number.
    output.opened = open_order();
    output.path = path;
    return output;
}

// The member's time and mode once the data is written, before the flush that makes the
// data durable, so the same flush covers them; on failure the output is removed.
Result<FinishedOutput> finish_output(FinishedOutput output, Result<DigestRecord> written,
                                     const MemberMetadata& metadata) {
    // Writing would move the modification time again, so the metadata waits for the last byte.
    // After a failed write it is skipped and the write's own error is kept.
    if (written) {
        if (Status applied = apply_member_metadata(output.file, metadata); !applied)
            written = fail(std::move(applied).error());
    }
    if (!written) {
        discard(output);
        return fail(std::move(written).error());
    }
    output.size = written->size;
    return output;
}

}  // namespace

// The file belongs to the caller: on an error it is neither closed nor removed here, and may hold
// part of the data.
Result<DigestRecord> copy_entry_data(formats::ByteReader& reader, platform::File& file,
                                     std::uint64_t expected,
                                     const ProgressUpdate& progress_template,
                                     const ProgressSink& sink, const CancelFlag& cancel,
                                     std::span<std::uint8_t> buffer, Digests digests,
                                     const MemberMetadata& metadata) {
    const DigestRecord record = TRY(
        copy_unflushed(reader, file, expected, progress_template, sink, cancel, buffer, digests));
    TRY(apply_member_metadata(file, metadata));
    return record;
}

// Removes nothing when the path is gone, its identity cannot be read, or another file now stands
// there. A failed removal is ignored, since callers are already reporting an earlier error.
void remove_if_ours(const Path& path, const Identity& identity) {
    if (!platform::metadata(path)) return;
    if (auto now = path_identity(path); now && *now == identity) (void)platform::remove_file(path);
}

void discard(FinishedOutput& output) {
    // Read from the file still open, so it is the one this job created; should even
    // that fail, the path is left alone rather than removed on a guess.
    const auto identity = read_identity(output.file);
    // Closed after the identity is read and before the removal, as some systems refuse to delete a
    // file that is still open.
    output.file.close();
    if (identity) remove_if_ours(output.path, identity->identity);
}

std::uint64_t open_order() {
    static std::atomic<std::uint64_t> next{0};
    // Relaxed order is enough: each call still gets a distinct, rising number starting at 0, and
    // no other data is published through the counter.
    return next.fetch_add(1, std::memory_order_relaxed);
}

Result<FinishedOutput> write_unflushed_file(formats::ByteReader& reader, const Path& path,
                                            std::uint64_t expected,
                                            const ProgressUpdate& progress_template,
                                            const ProgressSink& sink, const CancelFlag& cancel,
                                            std::span<std::uint8_t> buffer,
                                            const MemberMetadata& metadata) {
    // A copy, because create_output needs metadata it can change while the caller's stays as it
    // was.
    MemberMetadata after_data = metadata;
    FinishedOutput output = TRY(create_output(path, after_data));
    auto copied = copy_unflushed(reader, output.file, expected, progress_template, sink, cancel,
                                 buffer, Digests::SizeOnly);
    return finish_output(std::move(output), std::move(copied), after_data);
}

Result<DecodedOutput> decode_output(formats::ByteReader& reader, const Path& path,
                                    std::uint64_t expected, const ProgressUpdate& progress_template,
                                    const ProgressSink& sink, const CancelFlag& cancel,
                                    std::span<std::uint8_t> buffer,
                                    const MemberMetadata& metadata) {
    DecodedOutput decoded{path, {}, metadata};
    // read_checked hands on at most `expected` bytes, so the appends below stay within this one
    // allocation.
    decoded.data.reserve(expected);
    TRY(read_checked(reader, expected, progress_template, sink, cancel, buffer, Digests::SizeOnly,
                     [&](std::span<const std::uint8_t> data) -> Status {
                         decoded.data.insert(decoded.data.end(), data.begin(), data.end());
                         return {};
                     }));
    return decoded;
}

// Touches the disk for the first time for this entry, so a decoding error before it leaves no file
// behind.
Result<FinishedOutput> write_decoded(DecodedOutput decoded) {
    FinishedOutput output = TRY(create_output(decoded.path, decoded.metadata));
    // Stands in for the record a copy would return; finish_output uses just its size. An empty
    // entry skips the write but still gets its file and metadata.
    Result<DigestRecord> written = DigestRecord{{}, decoded.data.size(), 0};
    if (!decoded.data.empty()) {
        if (Status wrote = output.file.write(decoded.data); !wrote)
            written = fail(std::move(wrote).error());
    }
    return finish_output(std::move(output), std::move(written), decoded.metadata);
}

Result<std::uint64_t> write_new_file(formats::ByteReader& reader, const Path& path,
                                     std::uint64_t expected,
                                     const ProgressUpdate& progress_template,
                                     const ProgressSink& sink, const CancelFlag& cancel,
                                     std::span<std::uint8_t> buffer,
                                     const MemberMetadata& metadata) {
    FinishedOutput output = TRY(write_unflushed_file(reader, path, expected, progress_template, sink,
                                                     cancel, buffer, metadata));
    // The data and metadata are already in place, so this one flush covers both. If it fails, the
    // output is removed rather than left with contents that may not be durable.
    if (Status flushed = output.file.flush(); !flushed) {
        discard(output);
        return fail(std::move(flushed).error());
    }
    output.file.close();
    return output.size;
}

}  // namespace quarn::engine
