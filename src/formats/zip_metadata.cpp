/*
 * Turns the time and mode fields of a ZIP member into nanoseconds since 1970 and permission bits,
 * and builds the time fields for writing. When reading, each source that is absent or unusable
 * gives no value and the next one is tried: extended timestamp, NTFS, then the DOS fields. The DOS
 * date is also passed down to the extended timestamp, whose 32-bit count it disambiguates. The two
 * writing functions work from whole seconds and share no state with the readers.
 */
#include "formats/zip_metadata.hpp"

#include <chrono>
#include <cstdint>

#include "formats/byte_order.hpp"
#include "formats/zip_names.hpp"
#include "formats/zip_records.hpp"
#include "platform/local_time.hpp"

namespace quarn::formats::zip {
namespace {

constexpr std::int64_t kNsPerSecond = 1'000'000'000;
// 100-ns steps from 1601-01-01 to 1970-01-01.
constexpr std::int64_t kNtfsEpochDifference = 116'444'736'000'000'000;
// Octal: read, write and execute for owner, group and others, plus the setuid, setgid and sticky
// bits.
constexpr std::uint32_t kPermissionBits = 07777;

// The year is the top 7 bits, so the result lies between 1980 and 2107.
int dos_year(DosDateTime dos) {
    return 1980 + (dos.date >> 9);
}

std::optional<std::int64_t> extended_timestamp(std::span<const std::uint8_t> data,
                                               DosDateTime dos) {
    if (data.size() < 5 || (data[0] & 0x01) == 0) return std::nullopt;
    const std::uint32_t raw = load_u32(data.data() + 1);
    // A 32-bit time_t cut short: past 2038 or before 1970; the MS-DOS date tells which.
    std::int64_t seconds = raw;
    // For example, 0xFFFFFFFF with a DOS year of 1980 becomes -1, one second before 1970, but
    // stays 4294967295 with a year of 2106. A zero DOS date counts as 1980 here.
    if ((raw & 0x80000000u) != 0 && dos_year(dos) < 2038)
        seconds = static_cast<std::int64_t>(raw) - (std::int64_t{1} << 32);
    return seconds * kNsPerSecond;
}

// Walks the tagged attributes until a tag 1 with at least 24 bytes turns up; other tags are
// stepped over by their declared size. A size running past the field ends the search with no time.
std::optional<std::int64_t> ntfs_time(std::span<const std::uint8_t> data) {
    ByteCursor cursor(data);
    if (!cursor.skip(4)) return std::nullopt;  // reserved
    while (cursor.remaining() >= 4) {
        std::span<const std::uint8_t> head;
        cursor.read_bytes(4, head);
        const std::uint16_t tag = load_u16(head.data());
        const std::uint16_t size = load_u16(head.data() + 2);
        std::span<const std::uint8_t> body;
        if (!cursor.read_bytes(size, body)) return std::nullopt;
        if (tag != 1 || size < 24) continue;
        const std::uint64_t ticks = load_u64(body.data());
        // Zero counts as no time, and a larger value would turn negative in the signed cast below.
        if (ticks == 0 || ticks > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        const std::int64_t since_1970 = static_cast<std::int64_t>(ticks) - kNtfsEpochDifference;
        // Past the year 2262 or before 1678: no nanosecond count holds it.
        if (since_1970 > INT64_MAX / 100 || since_1970 < INT64_MIN / 100) return std::nullopt;
        // Ticks of 116444736010000000 leave 10000000 after the epoch shift, which gives 1000000000
        // ns, one second after 1970. The range check has to come first because this product could
        // overflow.
        return since_1970 * 100;
    }
    return std::nullopt;
}

}  // namespace

// A field that is present but yields no time doesn't end the search, so a timestamp field without
// its modification flag still lets the NTFS field answer.
std::optional<std::int64_t> extra_field_time(std::span<const std::uint8_t> extra,
                                             DosDateTime dos) {
    if (const auto field = find_zip_extra(extra, kExtendedTimestampExtraId))
        if (const auto time = extended_timestamp(*field, dos)) return time;
    if (const auto field = find_zip_extra(extra, kNtfsExtraId))
        if (const auto time = ntfs_time(*field)) return time;
    return std::nullopt;
}

std::optional<std::int64_t> dos_local_time(DosDateTime dos) {
    const int month = (dos.date >> 5) & 15;
    const int day = dos.date & 31;
    const int hour = dos.time >> 11;
    const int minute = (dos.time >> 5) & 63;
    const int second = (dos.time & 31) * 2;
    // The bit fields can hold more than a clock can: months 0 and 13 to 15, hours up to 31,
    // minutes up to 63, and seconds of 60 or 62. Day needs no upper test, as 5 bits stop at 31.
    if (month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    return platform::local_to_utc({dos_year(dos), month, day, hour, minute, second});
}

std::optional<std::uint32_t> unix_permissions(std::uint16_t version_made_by,
                                              std::uint32_t external_attr) {
    const std::uint32_t mode = external_attr >> 16;
    // Without this, a Unix host that left the upper bits empty would yield mode 0, a member nobody
    // may read, instead of no mode.
    if (mode == 0) return std::nullopt;
    const std::uint32_t type = mode & kUnixTypeMask;
    const bool unix_host = (version_made_by >> 8) == kHostUnix;
    // With a Unix host, attributes of 0x81A40000 give mode 0100644, of which 0644 is returned.
    if (unix_host || type == kUnixRegular || type == kUnixDirectory) return mode & kPermissionBits;
    return std::nullopt;
}

MemberMetadata member_metadata(std::uint16_t version_made_by, std::uint32_t external_attr,
                               DosDateTime dos, std::span<const std::uint8_t> extra) {
    MemberMetadata metadata;
    metadata.modified = extra_field_time(extra, dos);
    // DOS years end at 2107, so the count of seconds still fits 64 bits once multiplied into
    // nanoseconds.
    if (!metadata.modified && dos.date != 0)
        if (const auto seconds = dos_local_time(dos)) metadata.modified = *seconds * kNsPerSecond;
    metadata.mode = unix_permissions(version_made_by, external_attr);
    return metadata;
}

Result<MemberMetadata> member_metadata_of_central_record(std::span<const std::uint8_t> record) {
    if (record.size() < kCentralRecordSize) return fail("ZIP central record is truncated");
    const CentralRecord fields = decode_central_record(record);
    if (fields.signature != kCentralRecordSignature) return fail("ZIP central directory is damaged");
    // The fixed part must be decoded before the variable lengths are known, and this check must
    // precede `subspan`, which requires its range to lie inside the record. The comment's length
    // isn't checked because nothing here reads it.
    if (record.size() < kCentralRecordSize + fields.name_length + fields.extra_length)
        return fail("ZIP central record is truncated");
    const auto extra = record.subspan(kCentralRecordSize + fields.name_length, fields.extra_length);
    return member_metadata(fields.version_made_by, fields.external_attr, {fields.date, fields.time},
                           extra);
}

DosDateTime dos_date_time(std::int64_t seconds, bool local) {
    using namespace std::chrono;
    platform::CivilTime wall;
    std::optional<platform::CivilTime> converted;
    if (local) converted = platform::utc_to_local(seconds);
    // UTC serves both when it was asked for and when the local conversion gives nothing.
    if (converted) {
        wall = *converted;
    } else {
        const sys_seconds instant{std::chrono::seconds(seconds)};
        // `floor` rounds towards the past, so -1 becomes 1969-12-31 23:59:59; truncating would
        // pick 1970-01-01 and leave a negative time of day.
        const sys_days day = floor<days>(instant);
        const year_month_day date{day};
        const hh_mm_ss<std::chrono::seconds> time{instant - day};
        wall = {static_cast<int>(date.year()), static_cast<int>(static_cast<unsigned>(date.month())),
                static_cast<int>(static_cast<unsigned>(date.day())),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count())};
    }
    // Both limits must be applied before packing, since a year offset outside 0 to 127 doesn't fit
    // its 7 bits.
    if (wall.year < 1980) return {kDosDate1980, 0};
    if (wall.year > 2107) wall = {2107, 12, 31, 23, 59, 58};
    DosDateTime dos;
    // 2024-01-01 packs as 44, 1 and 1, giving 0x5821. A time of 12:30:45 stores 22 for the seconds
    // and reads back as 44.
    dos.date = static_cast<std::uint16_t>(((wall.year - 1980) << 9) | (wall.month << 5) | wall.day);
    dos.time =
        static_cast<std::uint16_t>((wall.hour << 11) | (wall.minute << 5) | (wall.second / 2));
    return dos;
}

std::optional<std::vector<std::uint8_t>> extended_timestamp_field(std::int64_t seconds) {
    if (seconds < 0 || seconds > std::int64_t{0xFFFFFFFF}) return std::nullopt;
    std::vector<std::uint8_t> field;
    put_u16(field, kExtendedTimestampExtraId);
    // The payload length: one flags byte and four bytes of seconds, without the id and this length
    // itself.
    put_u16(field, 5);
    field.push_back(0x01);  // a modification time follows
    put_u32(field, static_cast<std::uint32_t>(seconds));
    return field;
}

}  // namespace quarn::formats::zip
