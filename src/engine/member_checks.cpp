#include "engine/member_checks.hpp"

#include <string>
#include <vector>

#include "engine/path_rules.hpp"
#include "engine/records.hpp"

namespace quarn::engine {
namespace {

constexpr std::uint16_t kEncryptedFlag = 0x0001;
constexpr std::uint16_t kStored = 0;
constexpr std::uint16_t kDeflated = 8;

// Unix type bits in the upper half of the external attributes.
constexpr std::uint32_t kTypeMask = 0xF000;
constexpr std::uint32_t kDirectoryType = 0x4000;
constexpr std::uint32_t kRegularType = 0x8000;
// At or below this the upper half holds no Unix mode: MS-DOS and Windows tools leave
// it zero (or put DOS attributes only in the lower half), so there is no type to check.
constexpr std::uint32_t kHighestNonMode = 0x0FFF;

ArchiveEntry catalogue_entry(const zip_layout::RawEntry& raw) {
    return {raw.name, raw.size, raw.compressed_size, raw.is_dir, (raw.flags & kEncryptedFlag) != 0};
}

// A link extracted as a file would hold its target path as content; a device, FIFO
// or socket has no content at all. Only folders and regular files are honest outputs.
Status check_file_type(const zip_layout::RawEntry& entry) {
    const std::uint32_t mode = entry.external_attr >> 16;
    if (mode <= kHighestNonMode) return {};
    const std::uint32_t type = mode & kTypeMask;
    if (type == kDirectoryType || type == kRegularType) return {};
    return fail("Links and special file types are not supported: " + entry.name);
}

Status check_method(const zip_layout::RawEntry& entry) {
    if (entry.method == kStored || entry.method == kDeflated) return {};
    return fail("ZIP compression method " + std::to_string(entry.method) +
                " is not supported in Quarn v1 (stored/deflate only): " + entry.name);
}

}  // namespace

Status check_reclaim_members(std::span<const zip_layout::RawEntry> entries) {
    std::vector<ArchiveEntry> catalogue;
    catalogue.reserve(entries.size());
    for (const zip_layout::RawEntry& entry : entries)
        catalogue.push_back(catalogue_entry(entry));
    TRY(validate_entries(catalogue));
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
