// Opening an archive: recognise the format by content, read the catalogue, refuse what
// cannot be handled safely, decide whether reclaim mode may be offered, and summarise.
// A recovery journal beside the archive switches to the summary of the unfinished run.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/records.hpp"

namespace quarn::formats {
class ByteReader;
class GzipIndex;
}

namespace quarn::engine {

enum class ArchiveFormat { Zip, Tar };

// "ZIP" or "TAR": the format as the window and the command line name it.
std::string_view format_name(ArchiveFormat format);

struct ArchiveSummary {
    Path path;
    std::string display_name;
    ArchiveFormat format = ArchiveFormat::Zip;
    std::string reclaim_note;  // empty when reclaim mode may be offered
    // Why standard extraction and the integrity test refuse this ZIP: two members
    // share bytes of the file, or a member's data runs into the central directory (the
    // overlap zip bomb). Empty when every member has bytes of its own.
    std::string member_overlap;
    std::vector<ArchiveEntry> entries;
    // The entries in the order of their bytes in the file, where that is not their
    // order in `entries` (a ZIP whose directory lists them otherwise); else empty.
    std::vector<std::size_t> file_order;
    std::optional<Path> recovery_destination;
    std::uint64_t archive_size = 0;
    std::uint64_t unpacked_size = 0;
    std::uint64_t file_count = 0;
    std::uint64_t folder_count = 0;
    std::uint64_t largest_entry = 0;
    std::uint64_t original_size = 0;
    bool reclaim_compatible = false;
    bool recovery_pending = false;
    bool gzip = false;  // a TAR.GZ: the TAR is gzip-compressed
    // A TAR.GZ's checkpoints, taken while it was listed, for decoding it on every core.
    std::shared_ptr<const formats::GzipIndex> gzip_index;
};

Result<ArchiveSummary> open_archive(std::string_view path);
// A TAR or TAR.GZ read from a stream (standard input) to its end, named "-"; the
// catalogue's rules are those of a file. `archive_size` is the bytes the stream held.
Result<ArchiveSummary> open_archive_stream(std::unique_ptr<formats::ByteReader> source);
// An entry's details for a long listing: "Stored", "Deflate" ("-" for TAR) and
// "YYYY-MM-DD HH:MM" ("-" when unknown).
std::string method_name(const ArchiveEntry& entry);
std::string modified_text(const ArchiveEntry& entry);
// The member's time for programs: ISO 8601 in UTC ("2024-05-01T12:30:00Z", with nine
// digits of fraction when it has one); empty when the archive records none.
std::string modified_utc_text(const ArchiveEntry& entry);
// The member's permission bits as four octal digits ("0644"); empty when it has none.
std::string mode_text(const ArchiveEntry& entry);
// The one overlap rule for jobs that read members by the directory's word (standard
// extraction, the integrity test): run before their pass, so an overlap zip bomb is
// refused before a byte is written. Reclaim has the strict layout, which is stricter.
Status refuse_overlapping_members(const ArchiveSummary& summary);
// Validates the catalogue again, totals it, and reads the archive's size.
Result<ArchiveSummary> build_summary(const Path& path, std::vector<ArchiveEntry> entries,
                                     ArchiveFormat format, std::string reclaim_note,
                                     bool recovery_pending,
                                     std::optional<Path> recovery_destination);

}  // namespace quarn::engine
