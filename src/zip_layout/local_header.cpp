// One member against its local header (APPNOTE 4.3.7) and the boundary where the next
// record begins. Between the local header and that boundary lie exactly the local name,
// the local extra field, the payload and, with flag bit 3, one data descriptor:
// reclaim cuts the file at local headers, so no byte may be left unaccounted for.
#include <algorithm>
#include <array>
#include <vector>

#include "formats/byte_order.hpp"
#include "formats/read_exact.hpp"
#include "zip_layout/fields.hpp"
#include "zip_layout/zip_layout.hpp"

namespace quarn::zip_layout {
namespace {

using Bytes = std::span<const std::uint8_t>;
using zip::kZip64Marker32;
// Local extra fields up to this length are read together with the header. Info-ZIP
// writes 28 bytes (extended timestamp and Unix ids), ZIP64 members 20 more.
constexpr std::size_t kLikelyExtraLength = 96;

// The data descriptor follows the payload when flag bit 3 is set. Writers use four
// forms: with or without the optional signature, with 32- or 64-bit sizes.
struct DescriptorForm {
    std::size_t length;
    bool has_signature;
    bool wide_sizes;
};
// Forms without the signature are tried first (each length names one form).
constexpr std::array<DescriptorForm, 4> kDescriptorForms = {{
    {12, false, false},
    {20, false, true},
    {16, true, false},
    {24, true, true},
}};

bool descriptor_matches(Bytes gap, const DescriptorForm& form, const RawEntry& entry) {
    if (gap.size() != form.length) return false;
    formats::ByteCursor cursor(gap);
    std::uint32_t signature = 0, crc = 0;
    if (form.has_signature &&
        (!cursor.read_u32(signature) || signature != zip::kDataDescriptorSignature))
        return false;
    if (!cursor.read_u32(crc) || crc != entry.crc32) return false;
    std::uint64_t compressed = 0, size = 0;
    if (form.wide_sizes) {
        if (!cursor.read_u64(compressed) || !cursor.read_u64(size)) return false;
    } else {
        // 32-bit fields cannot describe a member of 4 GiB or more.
        if (entry.compressed_size > kZip64Marker32 || entry.size > kZip64Marker32) return false;
        std::uint32_t compressed32 = 0, size32 = 0;
        if (!cursor.read_u32(compressed32) || !cursor.read_u32(size32)) return false;
        compressed = compressed32;
        size = size32;
    }
    return compressed == entry.compressed_size && size == entry.size;
}

Status check_data_descriptor(LocalRecordReader& reader, const RawEntry& entry,
                             std::uint64_t payload_end, std::uint64_t gap) {
    if (gap >= 25) return fail("Unsupported padding after a ZIP data descriptor");
    const auto bytes = TRY(reader.read(payload_end, gap));
    for (const DescriptorForm& form : kDescriptorForms)
        if (descriptor_matches(bytes, form, entry)) return {};
    return fail("ZIP data descriptor is missing or inconsistent");
}

// Without a data descriptor the local header itself must carry the member's CRC and
// sizes, with saturated sizes continued in the local ZIP64 field.
Status check_local_values(const zip::LocalHeader& header, Bytes local_extra, const RawEntry& entry,
                          std::uint64_t gap) {
    if (header.crc32 != entry.crc32) return fail("ZIP local and central CRCs disagree");
    std::uint64_t compressed = header.compressed_size;
    std::uint64_t size = header.size;
    // Looked up even when no value is needed, so a malformed local block is refused.
    const auto zip64 = TRY(find_extra_field(local_extra, zip::kZip64ExtraId));
    formats::ByteCursor cursor(zip64.value_or(Bytes{}));
    for (std::uint64_t* value : {&size, &compressed}) {
        if (*value != kZip64Marker32) continue;
        if (!zip64) return fail("Required local ZIP64 data is missing");
        if (!cursor.read_u64(*value)) return fail("Truncated ZIP64 metadata");
    }
    if (compressed != entry.compressed_size || size != entry.size)
        return fail("ZIP local and central member sizes disagree");
    if (gap != 0) return fail("Unsupported padding or unreferenced data between ZIP members");
    return {};
}

// A window is read where it holds the local headers of at least kDenseHeaders members:
// one call and 256 KiB copied instead of as many calls. On the development machine a
// positioned read costs about as much as copying 5 to 10 KiB, so windows win only where
// members are spaced well below that (the 20,000 members of about 6 KiB of the
// benchmark's many.zip are read faster one by one).
constexpr std::size_t kWindowLength = 256 * 1024;
constexpr std::size_t kDenseHeaders = kWindowLength / 2048;
static_assert(kDenseHeaders >= 2);

}  // namespace

LocalRecordReader::LocalRecordReader(const platform::File& source,
                                     std::span<const RawEntry> members, std::uint64_t end)
    : m_source(source), m_members(members), m_end(end) {}

// Records are read in ascending order as a rule, so the search goes on from where the
// last one ended: one step per member over the whole walk instead of a binary search
// per record.
std::size_t LocalRecordReader::first_member_after(std::uint64_t offset) {
    const auto by_offset = [](std::uint64_t at, const RawEntry& e) { return at < e.header_offset; };
    if (m_next > 0 && m_members[m_next - 1].header_offset > offset)
        m_next = static_cast<std::size_t>(
            std::upper_bound(m_members.begin(),
                             m_members.begin() + static_cast<std::ptrdiff_t>(m_next), offset,
                             by_offset) -
            m_members.begin());
    while (m_next < m_members.size() && m_members[m_next].header_offset <= offset)
        ++m_next;
    return m_next;
}

Result<std::span<const std::uint8_t>> LocalRecordReader::read(std::uint64_t offset,
                                                              std::uint64_t length) {
    const auto in_window = [&] {
        return offset >= m_window_start && length <= m_window.size() &&
               offset - m_window_start <= m_window.size() - length;
    };
    if (!in_window() && offset < m_end && length <= kWindowLength) {
        const std::uint64_t window_end =
            offset + std::min<std::uint64_t>(kWindowLength, m_end - offset);
        // The window holds the member at `offset` and kDenseHeaders - 1 more when the
        // last of those starts inside it (offsets ascend).
        const std::size_t last = first_member_after(offset) + (kDenseHeaders - 2);
        if (last < m_members.size() && m_members[last].header_offset < window_end) {
            m_window.resize(static_cast<std::size_t>(window_end - offset));
            m_window_start = offset;
            auto got = m_source.read_at(offset, m_window);
            // A short or failed read leaves it to the positioned read below to report.
            m_window.resize(got ? *got : 0);
        }
    }
    if (in_window())
        return Bytes(m_window).subspan(static_cast<std::size_t>(offset - m_window_start),
                                       static_cast<std::size_t>(length));
    TRY(formats::read_exact_into(m_source, offset, length, "ZIP record extends beyond the file",
                                 m_record));
    return Bytes(m_record);
}

Status verify_local_header(LocalRecordReader& reader, const RawEntry& entry, std::uint64_t bound) {
    const std::uint64_t header_end =
        TRY(detail::add_offsets(entry.header_offset, zip::kLocalHeaderSize));
    if (header_end > bound) return fail("Truncated ZIP local header");

    // One read takes the fixed header and, as a rule, the name and extra field behind it:
    // the central name's length plus room for a typical extra field. A longer extra field
    // costs a second read. Listing a ZIP of many small files is mostly these reads.
    const std::size_t likely_length =
        zip::kLocalHeaderSize + TRY(detail::raw_name_of(entry)).size() + kLikelyExtraLength;
    const auto head = TRY(reader.read(
        entry.header_offset, std::min<std::uint64_t>(likely_length, bound - entry.header_offset)));
    const zip::LocalHeader header = zip::decode_local_header(head);
    if (header.signature != zip::kLocalHeaderSignature)
        return fail("Invalid ZIP local-header signature");
    if (header.flags != entry.flags || header.method != entry.method)
        return fail("ZIP local and central flags or compression methods disagree");

    const std::size_t name_length = header.name_length;
    const std::size_t extra_length = header.extra_length;
    const std::uint64_t data_start =
        TRY(detail::add_offsets(header_end, name_length + extra_length));
    if (data_start > bound) return fail("ZIP local filename or extra data overlaps another entry");

    // A second read replaces `head`, whose fields are decoded by now.
    Bytes local = head.subspan(zip::kLocalHeaderSize);
    if (local.size() >= name_length + extra_length)
        local = local.first(name_length + extra_length);
    else
        local = TRY(reader.read(header_end, name_length + extra_length));
    if (!std::ranges::equal(TRY(detail::raw_name_of(entry)), local.first(name_length)))
        return fail("ZIP local and central filenames disagree");

    const std::uint64_t payload_end = TRY(detail::add_offsets(data_start, entry.compressed_size));
    if (payload_end > bound) return fail("ZIP member payload overlaps another record");
    const std::uint64_t gap = bound - payload_end;

    // The local flags equal the central ones here; they decide where sizes live.
    if ((header.flags & zip::kFlagDataDescriptor) != 0)
        return check_data_descriptor(reader, entry, payload_end, gap);
    return check_local_values(header, local.subspan(name_length), entry, gap);
}

}  // namespace quarn::zip_layout
