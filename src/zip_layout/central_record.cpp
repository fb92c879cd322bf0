// One central-directory record (APPNOTE 4.3.12) into a RawEntry: 46 fixed bytes, then
// the name, the extra field and the member comment. The record's bytes are kept as
// they are; every other field of the entry is derived from them here.
#include <algorithm>

#include "formats/byte_order.hpp"
#include "formats/unicode.hpp"
#include "formats/zip_names.hpp"
#include "zip_layout/zip_layout.hpp"
#include "zip_layout/zip_records.hpp"

namespace quarn::zip_layout {
namespace {

using detail::kSaturated32;

// Offsets inside the fixed part of a central record.
constexpr std::size_t kVersionMadeBy = 4, kFlags = 8, kMethod = 10, kCrc = 16, kCompressedSize = 20,
                      kSize = 24, kNameLength = 28, kExtraLength = 30, kCommentLength = 32,
                      kDiskStart = 34, kExternalAttr = 38, kHeaderOffset = 42;

using Bytes = std::span<const std::uint8_t>;

// An Info-ZIP Unicode Path field: 1 byte version, 4 bytes CRC of the raw name, UTF-8
// name. A field written for this raw name is the decoded name. Reclaim accepts no
// other: a stale field (its CRC names another raw name) that gives a different text
// would make readers that skip the CRC check show another name than the one the
// layout was checked with.
Status check_unicode_path(Bytes field, const std::string& name) {
    if (field.size() < 5 || field[0] != 1) return fail("Invalid Unicode ZIP path extra field");
    const std::string text(field.begin() + 5, field.end());
    if (auto problem = formats::utf8_error(text))
        return fail("Invalid Unicode ZIP path", Error(std::move(*problem)));
    if (text != name) return fail("ZIP Unicode path overrides are not supported in reclaim mode");
    return {};
}

// Replaces the saturated 32-bit values with those of the ZIP64 field, which holds
// them in a fixed order, each only when its 32-bit field is saturated.
class Zip64Values {
public:
    explicit Zip64Values(std::optional<Bytes> field)
        : m_field(field), m_cursor(field.value_or(Bytes{})) {}

    Result<std::uint64_t> resolve(std::uint32_t value) {
        if (value != kSaturated32) return value;
        if (!m_field) return fail("A required ZIP64 extra field is missing");
        std::uint64_t wide = 0;
        if (!m_cursor.read_u64(wide)) return fail("Truncated ZIP64 metadata");
        return wide;
    }

    // A saturated disk number start continues as a 4-byte value after the 8-byte ones.
    Status check_disk(std::uint16_t disk) {
        if (disk == detail::kSaturated16) {
            if (!m_field) return fail("A required ZIP64 disk field is missing");
            std::uint32_t wide = 0;
            if (!m_cursor.read_u32(wide)) return fail("Truncated ZIP metadata");
            if (wide != 0) return fail("Split ZIP archives are not supported in reclaim mode");
        } else if (disk != 0) {
            return fail("Split ZIP archives are not supported in reclaim mode");
        }
        return {};
    }

private:
    std::optional<Bytes> m_field;
    formats::ByteCursor m_cursor;
};

bool ends_with_separator(const std::string& name) {
    return !name.empty() && (name.back() == '/' || name.back() == '\\');
}

}  // namespace

Result<RawEntry> parse_central_record(std::span<const std::uint8_t> record) {
    if (record.size() < detail::kCentralRecordSize ||
        formats::load_u32(record.data()) != detail::kCentralRecordSignature)
        return fail("Invalid ZIP central record");

    RawEntry entry;
    entry.flags = TRY(detail::u16_at(record, kFlags));
    if ((entry.flags & detail::kUnsupportedFlags) != 0)
        return fail("Patched or strongly encrypted ZIP records are not supported in reclaim mode");

    const std::size_t name_length = TRY(detail::u16_at(record, kNameLength));
    const std::size_t extra_length = TRY(detail::u16_at(record, kExtraLength));
    const std::size_t comment_length = TRY(detail::u16_at(record, kCommentLength));
    if (record.size() != detail::kCentralRecordSize + name_length + extra_length + comment_length)
        return fail("Invalid ZIP central-record lengths");

    const Bytes raw_name = TRY(detail::bytes_at(record, detail::kCentralRecordSize, name_length));
    if (raw_name.empty() || std::find(raw_name.begin(), raw_name.end(), 0) != raw_name.end())
        return fail("Empty or NUL ZIP filename");
    const Bytes extra =
        TRY(detail::bytes_at(record, detail::kCentralRecordSize + name_length, extra_length));
    const std::uint16_t version_made_by = TRY(detail::u16_at(record, kVersionMadeBy));
    entry.name = TRY(formats::decode_zip_name({raw_name, entry.flags, version_made_by, extra}));

    const auto zip64 = TRY(find_extra_field(extra, detail::kZip64ExtraId));
    const auto unicode_path = TRY(find_extra_field(extra, detail::kUnicodePathExtraId));
    if (unicode_path) TRY(check_unicode_path(*unicode_path, entry.name));

    // APPNOTE order of the ZIP64 values: uncompressed size, compressed size, offset.
    Zip64Values values(zip64);
    const std::uint32_t size32 = TRY(detail::u32_at(record, kSize));
    const std::uint32_t compressed32 = TRY(detail::u32_at(record, kCompressedSize));
    const std::uint32_t offset32 = TRY(detail::u32_at(record, kHeaderOffset));
    const std::uint16_t disk_start = TRY(detail::u16_at(record, kDiskStart));
    entry.size = TRY(values.resolve(size32));
    entry.compressed_size = TRY(values.resolve(compressed32));
    entry.header_offset = TRY(values.resolve(offset32));
    TRY(values.check_disk(disk_start));

    entry.method = TRY(detail::u16_at(record, kMethod));
    entry.crc32 = TRY(detail::u32_at(record, kCrc));
    entry.external_attr = TRY(detail::u32_at(record, kExternalAttr));
    entry.is_dir = ends_with_separator(entry.name);
    // A folder holds no data; an empty deflate stream (compressed size 2) is allowed.
    if (entry.is_dir && (entry.crc32 != 0 || entry.size != 0))
        return fail("Directory entry contains payload or an invalid CRC: " + entry.name);

    entry.raw_central.assign(record.begin(), record.end());
    return entry;
}

Result<bool> is_recorded_name(std::string_view recorded, const RawEntry& derived) {
    if (recorded == derived.name) return true;
    const std::size_t name_length = TRY(detail::u16_at(derived.raw_central, kNameLength));
    const Bytes raw_name =
        TRY(detail::bytes_at(derived.raw_central, detail::kCentralRecordSize, name_length));
    return TRY(formats::decode_zip_name_by_flag(raw_name, derived.flags)) == recorded;
}

}  // namespace quarn::zip_layout
