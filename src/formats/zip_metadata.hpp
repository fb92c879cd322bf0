// A ZIP member's modification time and Unix mode, as the common readers take them.
//
// Time, most exact first:
//  - the extended-timestamp extra field 0x5455 (Info-ZIP "UT"): a flags byte, then a
//    32-bit count of seconds since 1970 UTC when bit 0 says a modification time
//    follows. Writers store time_t cut to 32 bits: a value with the top bit set is read
//    as a time after 2038 when the member's MS-DOS date says so, else as before 1970;
//  - the NTFS extra field 0x000A (7-Zip, Windows tools): 4 reserved bytes, then tagged
//    attributes; tag 1 (24 bytes) holds the modification, access and creation times as
//    100-ns steps since 1601 UTC;
//  - the MS-DOS date and time of the record, a wall-clock time in 2-second steps that
//    every writer fills in with local time: read as this machine's local time. A date
//    of 0 (no time at all) or one that names no day gives no time.
// Mode: the upper 16 bits of the external attributes hold a Unix mode when the host in
// "version made by" is Unix, or when the bits are one anyway (p7zip on Unix writes
// them under the MS-DOS host, its attribute 0x8000 marking them); only the permission
// bits are kept. Other hosts give no mode.
//
// For creation the inverse: MS-DOS fields from a time (local or UTC wall clock,
// clamped to the 1980 to 2107 range the fields hold) and the 0x5455 field's bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "formats/member_metadata.hpp"
#include "platform/error.hpp"

namespace quarn::formats::zip {

inline constexpr std::uint16_t kExtendedTimestampExtraId = 0x5455;
inline constexpr std::uint16_t kNtfsExtraId = 0x000A;

struct DosDateTime {
    std::uint16_t date = 0;
    std::uint16_t time = 0;
};

// The time and mode of a member from its central record's fields and extra field.
MemberMetadata member_metadata(std::uint16_t version_made_by, std::uint32_t external_attr,
                               DosDateTime dos, std::span<const std::uint8_t> extra);
// The same from a whole central-directory record (fixed part, name, extra field,
// comment), as the reclaim layout keeps it.
Result<MemberMetadata> member_metadata_of_central_record(std::span<const std::uint8_t> record);

// The modification time the extra fields carry, without the MS-DOS fallback.
std::optional<std::int64_t> extra_field_time(std::span<const std::uint8_t> extra,
                                             DosDateTime dos);
// The MS-DOS fields as a local wall-clock time, in seconds since 1970 UTC.
std::optional<std::int64_t> dos_local_time(DosDateTime dos);
// The permission bits the external attributes carry.
std::optional<std::uint32_t> unix_permissions(std::uint16_t version_made_by,
                                              std::uint32_t external_attr);

// MS-DOS fields for a time in seconds since 1970: as local time (`local`) or as UTC (for
// archives that must not depend on the time zone). Before 1980 gives 1980-01-01 00:00,
// after 2107 the last time the fields hold; odd seconds round down.
DosDateTime dos_date_time(std::int64_t seconds, bool local);
// The 0x5455 field with only the modification time, the same in local headers and the
// central directory; none for a time its 32 bits cannot hold (before 1970, after 2106).
std::optional<std::vector<std::uint8_t>> extended_timestamp_field(std::int64_t seconds);

}  // namespace quarn::formats::zip
