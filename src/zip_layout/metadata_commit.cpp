// commit_zip_metadata: removes the members behind `cutoff` by writing the survivors'
// central records and new end records at the cutoff, then cutting the file after them.
//
// Every check runs before the first write, so a refused commit leaves the file as it
// was. The bytes written depend only on the inputs, so running the commit again with
// the same inputs (after an interruption, or right after success) writes the same
// bytes and cuts at the same length.
#include <algorithm>

#include "zip_layout/fields.hpp"
#include "zip_layout/zip_layout.hpp"

namespace quarn::zip_layout {
namespace {

using detail::add_offsets;

// Records are written in pieces of about this size rather than one call per record.
constexpr std::size_t kWriteChunk = 1 << 20;

// `derived` is parsed from the raw record of `recorded`.
Result<bool> same_fields(const RawEntry& derived, const RawEntry& recorded) {
    const RawEntry& a = derived;
    const RawEntry& b = recorded;
    if (a.header_offset != b.header_offset || a.compressed_size != b.compressed_size ||
        a.size != b.size || a.crc32 != b.crc32 || a.flags != b.flags || a.method != b.method ||
        a.is_dir != b.is_dir || a.external_attr != b.external_attr)
        return false;
    return is_recorded_name(recorded.name, derived);
}

// Re-derives each survivor from its raw record and checks the order; returns the new
// directory size.
Result<std::uint64_t> check_survivors(std::span<const RawEntry> survivors, std::uint64_t cutoff) {
    std::uint64_t directory_size = 0;
    for (std::size_t i = 0; i < survivors.size(); ++i) {
        const RawEntry& entry = survivors[i];
        if (!TRY(same_fields(TRY(parse_central_record(entry.raw_central)), entry)))
            return fail("Recovery entry does not match its preserved ZIP metadata");
        if (entry.header_offset >= cutoff)
            return fail("A surviving ZIP entry crosses the truncation boundary");
        if (i == 0 ? entry.header_offset != 0
                   : entry.header_offset <= survivors[i - 1].header_offset)
            return fail("Surviving ZIP entries are out of order");
        directory_size = TRY(add_offsets(directory_size, entry.raw_central.size()));
    }
    if (!survivors.empty() && directory_size > kMaxDirectorySize)
        return fail("ZIP metadata exceeds the reclaim limit");
    return directory_size;
}

// The part of the file that stays must again be exactly its members, the last one
// ending at the cutoff.
Status verify_survivors(const platform::File& source, std::span<const RawEntry> survivors,
                        std::uint64_t cutoff) {
    // With no survivors every byte before the cutoff would be left unreferenced.
    if (survivors.empty() && cutoff != 0)
        return fail("Unsupported padding or unreferenced data between ZIP members");
    LocalRecordReader records(source, survivors, cutoff);
    for (std::size_t i = 0; i < survivors.size(); ++i) {
        const std::uint64_t bound =
            i + 1 < survivors.size() ? survivors[i + 1].header_offset : cutoff;
        TRY(verify_local_header(records, survivors[i], bound));
    }
    return {};
}

Status write_records(platform::File& source, std::span<const RawEntry> survivors,
                     std::span<const std::uint8_t> tail) {
    std::vector<std::uint8_t> chunk;
    chunk.reserve(kWriteChunk);
    for (const RawEntry& entry : survivors) {
        if (!chunk.empty() && chunk.size() + entry.raw_central.size() > kWriteChunk) {
            TRY(source.write(chunk));
            chunk.clear();
        }
        chunk.insert(chunk.end(), entry.raw_central.begin(), entry.raw_central.end());
    }
    chunk.insert(chunk.end(), tail.begin(), tail.end());
    return source.write(chunk);
}

}  // namespace

Status commit_zip_metadata(platform::File& source, std::span<const RawEntry> survivors,
                           std::uint64_t cutoff, std::span<const std::uint8_t> comment) {
    if (comment.size() > zip::kMaxCommentLength) return fail("ZIP comment is too long");
    const std::uint64_t current_length = TRY(source.size());
    if (cutoff > current_length) return fail("ZIP truncation position exceeds the source length");

    const std::uint64_t directory_size = TRY(check_survivors(survivors, cutoff));
    // The ZIP64 records, when needed, name ZIP64 4.5 as the version that made them.
    const zip::DirectoryEnd end{survivors.size(), cutoff, directory_size, zip::kVersionZip64,
                              comment};
    std::uint64_t new_length = TRY(add_offsets(cutoff, directory_size));
    new_length = TRY(add_offsets(new_length, zip::end_records_length(end)));
    // Only ever shrinking is what makes a repeated commit pass the same checks.
    if (new_length > current_length) return fail("This metadata commit would grow the archive");
    TRY(verify_survivors(source, survivors, cutoff));

    // First write: from here a failure leaves the file for the journal to complete.
    source.seek(cutoff);
    std::vector<std::uint8_t> tail;
    zip::append_end_records(tail, end);
    TRY(write_records(source, survivors, tail));
    if (source.position() != new_length) return fail("ZIP metadata length changed unexpectedly");
    TRY(source.flush());
    TRY(source.set_length(new_length));
    // The new length itself must be on the device before success is reported.
    TRY(source.flush());
    return {};
}

}  // namespace quarn::zip_layout
