/*
 * Walks an archive's members and hands each index to a visitor, together with a callable that
 * opens that member's data on demand. ZIP members are opened by index, so one the visitor skips
 * costs no opening. A TAR is one forward stream, where each header is matched against the
 * catalogue before its visit. An error from the visitor ends either walk at once and is passed on
 * to the caller.
 */
#include "engine/member_pass.hpp"

#include <memory>
#include <optional>
#include <utility>

#include "engine/tar_stream.hpp"
#include "formats/gzip_segments.hpp"
#include "formats/tar_reader.hpp"
#include "formats/unicode.hpp"
#include "formats/zip_reader.hpp"
#include "platform/file.hpp"

namespace quarn::engine {

Status for_each_zip_member(const ArchiveSummary& summary, platform::File file,
                           const CancelFlag& cancel, const MemberVisitor& visit) {
    const formats::ZipReader reader = TRY(formats::ZipReader::open(std::move(file)));
    for (std::size_t i = 0; i < summary.entries.size(); ++i) {
        if (cancel_requested(cancel)) return fail(Error::cancelled());
        // Owned outside the callback, so the raw pointer handed out outlives the call that made
        // it. Opening again in the same visit replaces this reader and ends the earlier pointer.
        std::unique_ptr<formats::ByteReader> member;
        TRY(visit(i, [&]() -> Result<formats::ByteReader*> {
            member = TRY(reader.open_member(i));
            return member.get();
        }));
    }
    return {};
}

namespace {

Status zip_pass(const ArchiveSummary& summary, const CancelFlag& cancel,
                const MemberVisitor& visit) {
    return for_each_zip_member(summary, TRY(platform::File::open_read(summary.path)), cancel,
                               visit);
}

bool agrees(const formats::TarHeader& header, const ArchiveSummary& summary, std::size_t index,
            TarMatch match) {
    // Both kinds of match refuse a header past the catalogue's end, which also guards the indexing
    // below: with 3 entries, index 3 fails here.
    if (index >= summary.entries.size()) return false;
    if (match == TarMatch::Count) return true;
    return formats::is_valid_utf8(header.path) && header.path == summary.entries[index].name &&
           header.size == summary.entries[index].size;
}

Status tar_pass(const ArchiveSummary& summary, TarMatch match, const CancelFlag& cancel,
                const MemberVisitor& visit) {
    formats::GzipIndexing indexing;
    indexing.workers = formats::gzip_piece_workers();
    // The index gathered while listing is lent only when there are workers to use it.
    if (indexing.workers > 0) indexing.use = summary.gzip_index;
    std::unique_ptr<formats::ByteReader> stream = TRY(open_tar_stream(summary.path, indexing));
    // Works on the stream by reference, so the stream is declared first and destroyed last.
    formats::TarReader reader(*stream);
    for (std::size_t e = 0;; ++e) {
        std::optional<formats::TarHeader> header = TRY(next_catalogue_entry(reader));
        if (!header) break;
        if (cancel_requested(cancel)) return fail(Error::cancelled());
        if (!agrees(*header, summary, e, match))
            return fail("TAR archive changed during extraction");
        // The reader already stands at this member's data, so opening has nothing to do and cannot
        // fail. Every visit gets the same reader object, whose content changes with the next
        // header.
        TRY(visit(e, [&]() -> Result<formats::ByteReader*> { return &reader.data(); }));
    }
    return reader.drain();
}

}  // namespace

ProgressUpdate member_progress(const ArchiveSummary& summary, std::size_t index, Stage stage,
                               std::string detail, std::uint64_t bytes_done) {
    ProgressUpdate update;
    update.stage = stage;
    update.name = summary.entries[index].name;
    update.detail = std::move(detail);
    // Counted from 1: index 0 of 5 entries reads as 1 of 5.
    update.current = index + 1;
    update.total = summary.entries.size();
    update.bytes_done = bytes_done;
    update.bytes_total = summary.unpacked_size;
    update.archive_size = summary.archive_size;
    return update;
}

ProgressUpdate stream_progress(const ArchiveEntry& entry, std::uint64_t position, Stage stage,
                               std::string detail, std::uint64_t bytes_done,
                               std::uint64_t archive_bytes) {
    ProgressUpdate update;
    update.stage = stage;
    update.name = entry.name;
    update.detail = std::move(detail);
    // Already counted from 1, unlike the index above, so nothing is added.
    update.current = position;
    update.bytes_done = bytes_done;
    update.archive_size = archive_bytes;
    return update;
}

Status for_each_member(const ArchiveSummary& summary, TarMatch match, const CancelFlag& cancel,
                       const MemberVisitor& visit) {
    return summary.format == ArchiveFormat::Zip ? zip_pass(summary, cancel, visit)
                                                : tar_pass(summary, match, cancel, visit);
}

}  // namespace quarn::engine
