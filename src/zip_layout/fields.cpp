/*
 * Turns bad offsets and lengths in ZIP metadata into error results, before they can cause an
 * out-of-range read or a wrapped sum.
 */
#include "zip_layout/fields.hpp"

#include <limits>

#include "formats/read_exact.hpp"
#include "zip_layout/zip_layout.hpp"

namespace quarn::zip_layout::detail {
namespace {

bool fits(std::span<const std::uint8_t> record, std::size_t offset, std::size_t length) {
    // Subtracting after the first test cannot wrap, whereas offset + length could: in a 50-byte
    // record, offset 46 allows at most 4 bytes.
    return offset <= record.size() && length <= record.size() - offset;
}

}  // namespace

Result<std::span<const std::uint8_t>> bytes_at(std::span<const std::uint8_t> record,
                                               std::size_t offset, std::size_t length) {
    if (!fits(record, offset, length)) return fail("Truncated ZIP metadata");
    return record.subspan(offset, length);
}

Result<std::span<const std::uint8_t>> raw_name_of(const RawEntry& entry) {
    if (entry.raw_central.size() < zip::kCentralRecordSize) return fail("Truncated ZIP metadata");
    const zip::CentralRecord fields = zip::decode_central_record(entry.raw_central);
    // The span points into entry.raw_central, so it is valid only while that vector is unchanged.
    return bytes_at(entry.raw_central, zip::kCentralRecordSize, fields.name_length);
}

Result<std::uint64_t> add_offsets(std::uint64_t a, std::uint64_t b) {
    // Tested before adding because unsigned sums wrap silently: with a = 2^64 - 1, b = 0 passes
    // and b = 1 fails.
    if (b > std::numeric_limits<std::uint64_t>::max() - a) return fail("ZIP offset overflow");
    return a + b;
}

}  // namespace quarn::zip_layout::detail

namespace quarn::zip_layout {

Result<std::vector<std::uint8_t>> read_exact_at(const platform::File& source, std::uint64_t offset,
                                                std::uint64_t length) {
    return formats::read_exact_at(source, offset, length, "ZIP record extends beyond the file");
}

}  // namespace quarn::zip_layout
