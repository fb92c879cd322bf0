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

namespace quarn::engine {

struct ArchiveSummary {
    Path path;
    std::string display_name;
    std::string format;        // "ZIP" or "TAR"
    std::string reclaim_note;  // empty when reclaim mode may be offered
    std::vector<ArchiveEntry> entries;
    std::optional<Path> recovery_destination;
    std::uint64_t archive_size = 0;
    std::uint64_t unpacked_size = 0;
    std::uint64_t file_count = 0;
    std::uint64_t folder_count = 0;
    std::uint64_t largest_entry = 0;
    std::uint64_t original_size = 0;
    bool reclaim_compatible = false;
    bool recovery_pending = false;
};

inline constexpr std::string_view kZipFormat = "ZIP";
inline constexpr std::string_view kTarFormat = "TAR";

Result<ArchiveSummary> open_archive(std::string_view path);
// Validates the catalogue again, totals it, and reads the archive's size.
Result<ArchiveSummary> build_summary(const Path& path, std::vector<ArchiveEntry> entries,
                                     std::string format, std::string reclaim_note,
                                     bool recovery_pending,
                                     std::optional<Path> recovery_destination);

}  // namespace quarn::engine
