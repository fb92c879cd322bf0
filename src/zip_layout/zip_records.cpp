/*
 * Each accessor checks its range with fits before it forms a pointer into the record, so a short
 * record comes back as an error value rather than a read past its end.
 */
#include "zip_layout/zip_records.hpp"

#include <limits>

#include "formats/byte_order.hpp"

namespace quarn::zip_layout::detail {
namespace {

bool fits(std::span<const std::uint8_t> record, std::size_t offset, std::size_t length) {
    // The offset test comes first so the subtraction cannot wrap, and offset + length is never
    // computed. For a 46-byte record, offset 44 with length 4 fails because only 2 bytes remain.
    return offset <= record.size() && length <= record.size() - offset;
}

}  // namespace

Result<std::uint16_t> u16_at(std::span<const std::uint8_t> record, std::size_t offset) {
    if (!fits(record, offset, 2)) return fail("Truncated ZIP metadata");
    return formats::load_u16(record.data() + offset);
}

Result<std::uint32_t> u32_at(std::span<const std::uint8_t> record, std::size_t offset) {
    if (!fits(record, offset, 4)) return fail("Truncated ZIP metadata");
    return formats::load_u32(record.data() + offset);
}

Result<std::uint64_t> u64_at(std::span<const std::uint8_t> record, std::size_t offset) {
    if (!fits(record, offset, 8)) return fail("Truncated ZIP64 metadata");
    return formats::load_u64(record.data() + offset);
}

Result<std::span<const std::uint8_t>> bytes_at(std::span<const std::uint8_t> record,
                                               std::size_t offset, std::size_t length) {
    if (!fits(record, offset, length)) return fail("Truncated ZIP metadata");
    // The result is a view into `record`, valid only while those bytes live.
    return record.subspan(offset, length);
}

Result<std::uint64_t> add_offsets(std::uint64_t a, std::uint64_t b) {
    if (b > std::numeric_limits<std::uint64_t>::max() - a) return fail("ZIP offset overflow");
    return a + b;
}

}  // namespace quarn::zip_layout::detail
