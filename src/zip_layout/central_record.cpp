// One central-directory record (APPNOTE 4.3.12) into a RawEntry: 46 fixed bytes, then
// the name, the extra field and the member comment. The record's bytes are kept as
// they are; every other field of the entry is derived from them here.
#include <algorithm>

#include "formats/byte_order.hpp"
#include "formats/quoted_name.hpp"
#include "formats/unicode.hpp"
#include "formats/zip_names.hpp"
#include "zip_layout/fields.hpp"
#include "zip_layout/zip_layout.hpp"

namespace quarn::zip_layout {
namespace {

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
        return fail(with_context(Error(std::move(*problem)), "Invalid Unicode ZIP path"));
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
        if (value != zip::kZip64Marker32) return value;
        if (!m_field) return fail("A required ZIP64 extra field is missing");
        std::uint64_t wide = 0;
        if (!m_cursor.read_u64(wide)) return fail("Truncated ZIP64 metadata");
        return wide;
    }

    // A saturated disk number start continues as a 4-byte value after the 8-byte ones.
    Status check_disk(std::uint16_t disk) {
        if (disk == zip::kZip64Marker16) {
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

}  // namespace

Result<RawEntry> parse_central_record(std::span<const std::uint8_t> record) {
    if (record.size() < zip::kCentralRecordSize) return fail("Invalid ZIP central record");
    const zip::CentralRecord fields = zip::decode_central_record(record);
    if (fields.signature != zip::kCentralRecordSignature) return fail("Invalid ZIP central record");

    RawEntry entry;
    entry.flags = fields.flags;
    if ((entry.flags & detail::kUnsupportedFlags) != 0)
        return fail("Patched or strongly encrypted ZIP records are not supported in reclaim mode");

    const std::size_t name_length = fields.name_length;
    if (record.size() != fields.length()) return fail("Invalid ZIP central-record lengths");

    const Bytes raw_name = TRY(detail::bytes_at(record, zip::kCentralRecordSize, name_length));
    if (raw_name.empty() || std::find(raw_name.begin(), raw_name.end(), 0) != raw_name.end())
        return fail("Empty or NUL ZIP filename");
    const Bytes extra =
        TRY(detail::bytes_at(record, zip::kCentralRecordSize + name_length, fields.extra_length));
    entry.name =
        TRY(formats::decode_zip_name({raw_name, entry.flags, fields.version_made_by, extra}));

    const auto zip64 = TRY(find_extra_field(extra, zip::kZip64ExtraId));
    const auto unicode_path = TRY(find_extra_field(extra, zip::kUnicodePathExtraId));
    if (unicode_path) TRY(check_unicode_path(*unicode_path, entry.name));

    // APPNOTE order of the ZIP64 values: uncompressed size, compressed size, offset.
    Zip64Values values(zip64);
    entry.size = TRY(values.resolve(fields.size));
    entry.compressed_size = TRY(values.resolve(fields.compressed_size));
    entry.header_offset = TRY(values.resolve(fields.header_offset));
    TRY(values.check_disk(fields.disk_start));

    entry.method = fields.method;
    entry.crc32 = fields.crc32;
    entry.external_attr = fields.external_attr;
    entry.is_dir = zip::is_folder_name(entry.name);
    // A folder holds no data; an empty deflate stream (compressed size 2) is allowed.
    if (entry.is_dir && (entry.crc32 != 0 || entry.size != 0))
        return fail("Directory entry contains payload or an invalid CRC: " +
                    formats::quoted_name(entry.name));

    entry.raw_central.assign(record.begin(), record.end());
    return entry;
}

Result<bool> is_recorded_name(std::string_view recorded, const RawEntry& derived) {
    if (recorded == derived.name) return true;
    const Bytes raw_name = TRY(detail::raw_name_of(derived));
    return TRY(formats::decode_zip_name_by_flag(raw_name, derived.flags)) == recorded;
}

}  // namespace quarn::zip_layout
