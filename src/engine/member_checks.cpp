#include "engine/member_checks.hpp"

#include <string>
#include <vector>

#include "engine/path_rules.hpp"
#include "engine/records.hpp"
#include "formats/quoted_name.hpp"
#include "formats/zip_records.hpp"

namespace quarn::engine {
namespace {

namespace zip = formats::zip;

// At or below this the upper half holds no Unix mode: MS-DOS and Windows tools leave
// it zero (or put DOS attributes only in the lower half), so there is no type to check.
constexpr std::uint32_t kHighestNonMode = 0x0FFF;

// A link extracted as a file would hold its target path as content; a device, socket
// or empty FIFO has no content at all. Only folders and regular files (and a FIFO's
// recorded data) are honest outputs.
Status check_file_type(const zip_layout::RawEntry& entry) {
    const std::uint32_t mode = entry.external_attr >> 16;
    if (mode <= kHighestNonMode) return {};
    if (zip::is_plain_unix_type(mode, entry.size)) return {};
    return fail("Links and special file types are not supported: " + formats::quoted_name(entry.name));
}

Status check_method(const zip_layout::RawEntry& entry) {
    if (entry.method == zip::kMethodStored || entry.method == zip::kMethodDeflate) return {};
    return fail("ZIP compression method " + std::to_string(entry.method) +
                " is not supported in Quarn v1 (stored/deflate only): " +
                formats::quoted_name(entry.name));
}

}  // namespace

ArchiveEntry catalogue_entry(const zip_layout::RawEntry& raw) {
    ArchiveEntry entry{raw.name, raw.size, raw.compressed_size, raw.is_dir,
                       zip::is_encrypted(raw.flags)};
    entry.method = raw.method;
    entry.crc32 = raw.crc32;
    return entry;
}

std::vector<ArchiveEntry> catalogue_of(std::span<const zip_layout::RawEntry> entries) {
    std::vector<ArchiveEntry> catalogue;
    catalogue.reserve(entries.size());
    for (const zip_layout::RawEntry& entry : entries)
        catalogue.push_back(catalogue_entry(entry));
    return catalogue;
}

bool is_catalogue_entry_of(const ArchiveEntry& entry, const zip_layout::RawEntry& raw) {
    return entry.name == raw.name && entry.size == raw.size &&
           entry.compressed_size == raw.compressed_size && entry.is_dir == raw.is_dir &&
           entry.encrypted == zip::is_encrypted(raw.flags);
}

Status check_reclaim_members(std::span<const zip_layout::RawEntry> entries) {
    TRY(validate_entries(catalogue_of(entries)));
    return check_reclaim_member_rules(entries);
}

Status check_reclaim_member_rules(std::span<const zip_layout::RawEntry> entries) {
    for (const zip_layout::RawEntry& entry : entries) {
        TRY(check_file_type(entry));
        TRY(check_method(entry));
    }
    return {};
}

}  // namespace quarn::engine
