/*
 * Turns the raw name bytes of a ZIP entry into UTF-8 text. decode_zip_name tries the sources in
 * order of how explicitly they state the encoding: the UTF-8 flag, a matching Unicode Path extra
 * field, valid UTF-8 from a Unix or macOS host, and finally CP437. decode_zip_name_by_flag looks
 * at the flag alone and refuses broken UTF-8. find_zip_extra walks the extra block for the Unicode
 * Path lookup.
 */
#include "formats/zip_names.hpp"

#include <string_view>

#include "formats/byte_order.hpp"
#include "formats/cp437.hpp"
#include "formats/crc32.hpp"
#include "formats/unicode.hpp"
#include "formats/zip_records.hpp"

namespace quarn::formats {
namespace {

constexpr std::uint8_t kUnicodePathVersion = 1;
// Version byte and name CRC-32 in front of the UTF-8 text.
constexpr std::size_t kUnicodePathHeader = 5;

std::string_view as_text(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The Info-ZIP Unicode Path text, when the field is there, of version 1, written for
// exactly this raw name (its CRC-32 matches) and valid UTF-8.
std::optional<std::string_view> unicode_path(const ZipNameFields& fields) {
    const auto field = find_zip_extra(fields.extra, zip::kUnicodePathExtraId);
    // The size test must precede the index and the CRC load, which together read the first five
    // bytes.
    if (!field || field->size() < kUnicodePathHeader || (*field)[0] != kUnicodePathVersion)
        return std::nullopt;
    // A mismatch means the field was written for another name, for instance when the entry was
    // renamed and the field left as it was; the field is then ignored, not reported as an error.
    if (load_u32(field->data() + 1) != crc32_update(0, fields.raw)) return std::nullopt;
    const std::string_view text = as_text(field->subspan(kUnicodePathHeader));
    if (!is_valid_utf8(text)) return std::nullopt;
    return text;
}

bool from_unix_host(std::uint16_t version_made_by) {
    // The host is the high byte: 0x0314 gives 3.
    const auto host = static_cast<std::uint8_t>(version_made_by >> 8);
    return host == zip::kHostUnix || host == zip::kHostMacOs;
}

Result<std::string> flagged_utf8(std::span<const std::uint8_t> raw, BrokenUtf8 broken) {
    const std::string_view text = as_text(raw);
    if (auto problem = utf8_error(text)) {
        if (broken == BrokenUtf8::Replace) return replace_invalid_utf8(text);
        return fail(with_context(Error(std::move(*problem)), "Invalid UTF-8 ZIP filename"));
    }
    return std::string(text);
}

}  // namespace

Result<std::string> decode_zip_name(const ZipNameFields& fields, BrokenUtf8 broken) {
    if ((fields.flags & zip::kFlagUtf8) != 0) return flagged_utf8(fields.raw, broken);
    if (const auto text = unicode_path(fields)) return std::string(*text);
    const std::string_view raw = as_text(fields.raw);
    // Without the flag, the bytes C3 A9 read as "é" from such a host, but as two CP437 characters
    // from any other.
    if (from_unix_host(fields.version_made_by) && is_valid_utf8(raw)) return std::string(raw);
    return decode_cp437(fields.raw);
}

Result<std::string> decode_zip_name_by_flag(std::span<const std::uint8_t> raw,
                                            std::uint16_t flags) {
    if ((flags & zip::kFlagUtf8) != 0) return flagged_utf8(raw, BrokenUtf8::Refuse);
    return decode_cp437(raw);
}

std::optional<std::span<const std::uint8_t>> find_zip_extra(std::span<const std::uint8_t> block,
                                                            std::uint16_t id) {
    std::size_t p = 0;
    // p never exceeds block.size(), so the subtraction cannot wrap. Fewer than four bytes left
    // cannot hold an id and a size, and end the search.
    while (block.size() - p >= 4) {
        const std::uint16_t field_id = load_u16(block.data() + p);
        const std::size_t size = load_u16(block.data() + p + 2);
        // A field that claims more than what is left ends the search as not found.
        if (block.size() - p - 4 < size) break;
        // With duplicate ids, the first field wins.
        if (field_id == id) return block.subspan(p + 4, size);
        p += 4 + size;
    }
    return std::nullopt;
}

}  // namespace quarn::formats
