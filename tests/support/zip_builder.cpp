/*
 * Assembles ZIP archives field by field, so that tests can have correct ones as well as ones with
 * chosen fields forced. build_zip lays out the prefix, the members, the central directory, the
 * optional ZIP64 end structures, the end record and the trailing bytes, noting where the parts
 * land. Each structure comes from a builder that derives its values from the member or plan and
 * lets pick() replace them. Layout tracks the offset and stores real bytes only, so a hole takes
 * no memory until BuiltZip::bytes() fills one buffer; write_zip sends the pieces straight to a
 * file instead.
 */
#include "support/zip_builder.hpp"

#include <zlib.h>
#include <algorithm>
#include <stdexcept>

#include "formats/byte_order.hpp"
#include "platform/file.hpp"

namespace quarn::testing {
namespace {

using formats::put_u16;
using formats::put_u32;
using formats::put_u64;

// All ones in a classic field tells a reader to look in the ZIP64 data, so a real value equal to
// it needs ZIP64 too; that is why the checks use >=. The 64-bit type lets it be compared with
// sizes and offsets without narrowing.
constexpr std::uint64_t kSaturated32 = 0xFFFFFFFF;
constexpr std::uint16_t kSaturated16 = 0xFFFF;
constexpr std::uint16_t kFlagDataDescriptor = 0x0008;
// Versions needed to extract: 2.0 (deflate, folders), 4.5 (ZIP64).
constexpr std::uint16_t kVersionDefault = 20;
constexpr std::uint16_t kVersionZip64 = 45;

// T is deduced from both arguments, so a plain int constant needs the type spelled out, as in
// pick<std::uint32_t>. A forced value is written exactly as given.
template <typename T>
T pick(const std::optional<T>& forced, T derived) {
    return forced ? *forced : derived;
}

// Clamps instead of cutting off high bits: 0x100000005 gives 0xFFFFFFFF, where a cast would give
// 5.
std::uint32_t low32(std::uint64_t value) {
    return static_cast<std::uint32_t>(std::min(value, kSaturated32));
}

void append(Bytes& out, const Bytes& bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// Appends bytes at the current offset; skip() leaves a hole and starts a new piece.
class Layout {
public:
    std::uint64_t offset() const { return m_offset; }
    void add(const Bytes& bytes) {
        // Bytes added back to back share one piece, so pieces are in ascending order and do not
        // overlap. Adding 30 bytes, skipping 1000 and adding 12 gives pieces at 0 and 1030, and an
        // offset of 1042.
        if (!m_piece_open) {
            m_pieces.emplace_back(m_offset, Bytes{});
            m_piece_open = true;
        }
        append(m_pieces.back().second, bytes);
        m_offset += bytes.size();
    }
    void skip(std::uint64_t n) {
        // An empty hole must leave the piece open, or each member without a hole would split the
        // archive.
        if (n == 0) return;
        m_offset += n;
        m_piece_open = false;
    }
    // Has to be the last use of the layout: the open flag stays set, so a later add() could reach
    // for the last piece of an emptied list.
    std::vector<std::pair<std::uint64_t, Bytes>> take() { return std::move(m_pieces); }

private:
    std::vector<std::pair<std::uint64_t, Bytes>> m_pieces;
    bool m_piece_open = false;
    std::uint64_t m_offset = 0;
};

Bytes local_header(const ZipMember& m) {
    // Ready-made bytes replace the whole header, so the overrides in `local` have no effect then.
    if (m.local_header_bytes) return *m.local_header_bytes;
    const LocalOverrides& o = m.local;
    const bool descriptor = m.descriptor != DataDescriptor::None;
    // Decided from the real sizes even when a descriptor is used. In that case the ZIP64 field
    // holds two zeros, while the 32-bit size fields still hold all ones.
    const bool zip64 = m.zip64 == Zip64Mode::Force || m.size >= kSaturated32 ||
                       m.compressed_size() >= kSaturated32;
    // With a descriptor the local header carries zeros; the values follow the payload.
    const std::uint64_t size = descriptor ? 0 : m.size;
    const std::uint64_t compressed = descriptor ? 0 : m.compressed_size();
    Bytes extra;
    if (zip64) {
        // The ZIP64 field has the uncompressed size first, the reverse of the order in the header
        // below. A local header carries both sizes even when one of them would fit in 32 bits.
        Bytes values;
        put_u64(values, size);
        put_u64(values, compressed);
        extra = extra_field(0x0001, values);
    }
    append(extra, m.local_extra);
    // A forced extra replaces the ZIP64 field as well as local_extra, yet the 32-bit sizes stay
    // saturated if ZIP64 was chosen.
    extra = pick(o.extra, extra);
    const Bytes name = pick(o.name, m.name);

    Bytes out;
    put_u32(out, pick<std::uint32_t>(o.signature, 0x04034B50));
    put_u16(out, pick(o.version_needed, zip64 ? kVersionZip64 : kVersionDefault));
    put_u16(out, pick(o.flags, m.written_flags()));
    put_u16(out, pick(o.method, m.method));
    put_u16(out, pick(o.mod_time, m.mod_time));
    put_u16(out, pick(o.mod_date, m.mod_date));
    put_u32(out, pick(o.crc32, descriptor ? 0u : m.crc32));
    put_u32(out, pick(o.compressed_size,
                      zip64 ? std::uint32_t{0xFFFFFFFF} : static_cast<std::uint32_t>(compressed)));
    put_u32(out,
            pick(o.size, zip64 ? std::uint32_t{0xFFFFFFFF} : static_cast<std::uint32_t>(size)));
    // Derived lengths follow the bytes really written, including a forced name or extra. Forcing
    // the length itself leaves those bytes alone, which makes the two disagree.
    put_u16(out, pick(o.name_length, static_cast<std::uint16_t>(name.size())));
    put_u16(out, pick(o.extra_length, static_cast<std::uint16_t>(extra.size())));
    append(out, name);
    append(out, extra);
    return out;
}

Bytes data_descriptor(const ZipMember& m) {
    // Forced bytes are written even for DataDescriptor::None; the flags and the local header then
    // remain those of a member without a descriptor.
    if (m.descriptor_bytes) return *m.descriptor_bytes;
    Bytes out;
    // The width follows the requested kind and not the sizes. The number in each kind's name is
    // its length: signature 4 if signed, CRC 4, then two sizes of 4 or 8 bytes, so Signed24 is 4 +
    // 4 + 8 + 8.
    const bool wide =
        m.descriptor == DataDescriptor::Unsigned20 || m.descriptor == DataDescriptor::Signed24;
    switch (m.descriptor) {
        case DataDescriptor::None:
            return out;
        case DataDescriptor::Signed16:
        case DataDescriptor::Signed24:
            put_u32(out, 0x08074B50);
            break;
        case DataDescriptor::Unsigned12:
        case DataDescriptor::Unsigned20:
            break;
    }
    put_u32(out, m.crc32);
    if (wide) {
        put_u64(out, m.compressed_size());
        put_u64(out, m.size);
    } else {
        // Truncated like a writer that did not expect 4 GiB.
        put_u32(out, static_cast<std::uint32_t>(m.compressed_size()));
        put_u32(out, static_cast<std::uint32_t>(m.size));
    }
    return out;
}

Bytes central_record(const ZipMember& m, std::uint64_t header_offset) {
    const CentralOverrides& o = m.central;
    const bool force = m.zip64 == Zip64Mode::Force;
    const bool size64 = force || m.size >= kSaturated32;
    const bool compressed64 = force || m.compressed_size() >= kSaturated32;
    const bool offset64 = force || header_offset >= kSaturated32;
    // Unlike the local header, a value is added only if its own 32-bit field is saturated, and a
    // reader relies on this fixed order to tell which ones are there. A 5-byte member at offset
    // 0x100000000 gets just the 8-byte offset, and its two sizes stay in the classic fields.
    Bytes values;
    if (size64) put_u64(values, m.size);
    if (compressed64) put_u64(values, m.compressed_size());
    if (offset64) put_u64(values, header_offset);
    // The disk number comes last and takes 4 bytes; the classic disk field is then set to 0xFFFF
    // to point here.
    if (m.zip64_disk) put_u32(values, *m.zip64_disk);
    const bool zip64 = size64 || compressed64 || offset64 || m.zip64_disk.has_value();
    Bytes extra;
    if (zip64) extra = extra_field(0x0001, values);
    append(extra, m.central_extra);
    extra = pick(o.extra, extra);
    const Bytes name = pick(o.name, m.name);

    Bytes out;
    put_u32(out, pick<std::uint32_t>(o.signature, 0x02014B50));
    put_u16(out, pick(o.version_made_by, m.version_made_by));
    put_u16(out, pick(o.version_needed, zip64 ? kVersionZip64 : kVersionDefault));
    put_u16(out, pick(o.flags, m.written_flags()));
    put_u16(out, pick(o.method, m.method));
    put_u16(out, pick(o.mod_time, m.mod_time));
    put_u16(out, pick(o.mod_date, m.mod_date));
    // The CRC and sizes are the real ones even when a descriptor is used, unlike the zeros in the
    // local header.
    put_u32(out, pick(o.crc32, m.crc32));
    put_u32(out, pick(o.compressed_size,
                      compressed64 ? std::uint32_t{0xFFFFFFFF} : low32(m.compressed_size())));
    put_u32(out, pick(o.size, size64 ? std::uint32_t{0xFFFFFFFF} : low32(m.size)));
    put_u16(out, pick(o.name_length, static_cast<std::uint16_t>(name.size())));
    put_u16(out, pick(o.extra_length, static_cast<std::uint16_t>(extra.size())));
    put_u16(out, pick(o.comment_length, static_cast<std::uint16_t>(m.comment.size())));
    put_u16(out, pick(o.disk_start, m.zip64_disk ? kSaturated16 : std::uint16_t{0}));
    put_u16(out, pick(o.internal_attr, m.internal_attr));
    put_u32(out, pick(o.external_attr, m.external_attr));
    put_u32(out,
            pick(o.header_offset, offset64 ? std::uint32_t{0xFFFFFFFF} : low32(header_offset)));
    append(out, name);
    append(out, extra);
    append(out, m.comment);
    return out;
}

Bytes zip64_end_record(const ZipPlan& plan, std::uint64_t count, std::uint64_t directory_size,
                       std::uint64_t directory_offset) {
    const Zip64EndOverrides& o = plan.zip64_end_record;
    Bytes out;
    put_u32(out, pick<std::uint32_t>(o.signature, 0x06064B50));
    // The size leaves out the signature and this field itself: the fixed record is 56 bytes, less
    // 4 and 8 gives 44.
    put_u64(out, pick<std::uint64_t>(o.remaining_size, 44 + o.extensible_data.size()));
    put_u16(out, kVersionZip64);  // version made by
    put_u16(out, kVersionZip64);  // version needed
    put_u32(out, pick<std::uint32_t>(o.disk, 0));
    put_u32(out, pick<std::uint32_t>(o.directory_disk, 0));
    put_u64(out, pick(o.records_on_disk, count));
    put_u64(out, pick(o.total_records, count));
    put_u64(out, pick(o.directory_size, directory_size));
    put_u64(out, pick(o.directory_offset, directory_offset));
    append(out, o.extensible_data);
    return out;
}

Bytes zip64_locator(const ZipPlan& plan, std::uint64_t zip64_end_offset) {
    const LocatorOverrides& o = plan.locator;
    Bytes out;
    put_u32(out, pick<std::uint32_t>(o.signature, 0x07064B50));
    put_u32(out, pick<std::uint32_t>(o.disk, 0));
    put_u64(out, pick(o.zip64_end_offset, zip64_end_offset));
    put_u32(out, pick<std::uint32_t>(o.total_disks, 1));
    return out;
}

Bytes end_record(const ZipPlan& plan, std::uint64_t count, std::uint64_t directory_size,
                 std::uint64_t directory_offset, bool zip64) {
    const EndOverrides& o = plan.end;
    // saturate_classic matters only when ZIP64 records are written. It then hides even values that
    // fit, so that a reader must take them from the ZIP64 record: a count of 3 is written as
    // 0xFFFF with it and as 3 without.
    const bool saturate = zip64 && plan.saturate_classic;
    // Values that do not fit are saturated (ZIP64 holds them) or, without ZIP64, truncated.
    const auto count16 = saturate ? kSaturated16
                         : zip64
                             ? static_cast<std::uint16_t>(std::min<std::uint64_t>(count, 0xFFFF))
                             : static_cast<std::uint16_t>(count);
    // A directory of 0x100000005 bytes is written as 0xFFFFFFFF with ZIP64 and as 5 without.
    const auto fit32 = [&](std::uint64_t v) {
        return saturate ? std::uint32_t{0xFFFFFFFF}
               : zip64  ? low32(v)
                        : static_cast<std::uint32_t>(v);
    };
    Bytes out;
    put_u32(out, pick<std::uint32_t>(o.signature, 0x06054B50));
    put_u16(out, pick<std::uint16_t>(o.disk, 0));
    put_u16(out, pick<std::uint16_t>(o.directory_disk, 0));
    put_u16(out, pick(o.records_on_disk, count16));
    put_u16(out, pick(o.total_records, count16));
    put_u32(out, pick(o.directory_size, fit32(directory_size)));
    put_u32(out, pick(o.directory_offset, fit32(directory_offset)));
    put_u16(out, pick(o.comment_length, static_cast<std::uint16_t>(plan.comment.size())));
    append(out, plan.comment);
    return out;
}

}  // namespace

Bytes to_bytes(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// The stored length does not count the 4 bytes of id and length, so 16 bytes of data make a field
// of 20.
Bytes extra_field(std::uint16_t header_id, const Bytes& data) {
    Bytes out;
    put_u16(out, header_id);
    put_u16(out, static_cast<std::uint16_t>(data.size()));
    append(out, data);
    return out;
}

Bytes unicode_path_field(std::string_view utf8_name, const Bytes& raw_name, std::uint8_t version) {
    Bytes data{version};
    // The CRC ties the field to the name in the header: a reader that finds another CRC there
    // ignores the UTF-8 name. Passing a different raw_name therefore produces a stale field.
    put_u32(data, crc32_of(raw_name));
    append(data, to_bytes(utf8_name));
    return extra_field(0x7075, data);
}

std::uint32_t crc32_of(const Bytes& data) {
    return static_cast<std::uint32_t>(::crc32(0, data.data(), static_cast<uInt>(data.size())));
}

std::uint32_t crc32_of_zeros(std::uint64_t count) {
    // CRC-32 of 1 MiB of zeros once, then combined block by block.
    const Bytes block(1 << 20, 0);
    const uLong block_crc = ::crc32(0L, block.data(), static_cast<uInt>(block.size()));
    // For 2.5 MiB, the loop joins two whole blocks using their CRCs alone, and the last 512 KiB go
    // through crc32 directly. With an exact multiple of 1 MiB the remainder is 0 and the final
    // call changes nothing.
    uLong crc = ::crc32(0L, Z_NULL, 0);
    for (; count >= block.size(); count -= block.size())
        crc = ::crc32_combine(crc, block_crc, static_cast<z_off_t>(block.size()));
    crc = ::crc32(crc, block.data(), static_cast<uInt>(count));
    return static_cast<std::uint32_t>(crc);
}

Bytes deflate_raw(std::string_view content) {
    z_stream stream{};
    // windowBits -15: raw DEFLATE without the zlib header and trailer.
    if (deflateInit2(&stream, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    // The bound depends on the stream's settings, so it is asked after deflateInit2. It leaves
    // room for the single Z_FINISH call to complete; the buffer is cut to the real size at the
    // end.
    Bytes out(deflateBound(&stream, static_cast<uLong>(content.size())));
    Bytes input = to_bytes(content);
    stream.next_in = input.data();
    stream.avail_in = static_cast<uInt>(input.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    const int status = deflate(&stream, Z_FINISH);
    deflateEnd(&stream);
    if (status != Z_STREAM_END) throw std::runtime_error("deflate failed");
    out.resize(stream.total_out);
    return out;
}

// Both headers take their flags from here, so they agree on the descriptor bit unless an override
// forces one of them.
std::uint16_t ZipMember::written_flags() const {
    return descriptor == DataDescriptor::None
               ? flags
               : static_cast<std::uint16_t>(flags | kFlagDataDescriptor);
}

ZipMember stored_member(std::string_view name, std::string_view content) {
    ZipMember m;
    m.name = to_bytes(name);
    m.data = to_bytes(content);
    m.crc32 = crc32_of(m.data);
    m.size = content.size();
    return m;
}

ZipMember deflated_member(std::string_view name, std::string_view content) {
    return deflated_member(name, deflate_raw(content), content);
}

// The CRC and size describe `content`, while the payload is `compressed` as given. The two are not
// compared, so a test can pair a payload with content it does not expand to.
ZipMember deflated_member(std::string_view name, Bytes compressed, std::string_view content) {
    ZipMember m;
    m.name = to_bytes(name);
    m.data = std::move(compressed);
    m.method = 8;
    m.crc32 = crc32_of(to_bytes(content));
    m.size = content.size();
    return m;
}

ZipMember directory_member(std::string_view name) {
    // The name is used as given: the trailing slash that marks a folder in a ZIP has to come from
    // the caller.
    ZipMember m = stored_member(name, "");
    m.external_attr = 0x41ED0010;  // folder, 0755, MS-DOS directory bit
    return m;
}

Bytes BuiltZip::bytes() const {
    // The buffer starts zeroed, which is what fills the holes. It is as long as the whole archive,
    // so plans with huge holes belong in write_zip.
    Bytes out(static_cast<std::size_t>(length));
    for (const auto& [offset, piece] : pieces)
        std::copy(piece.begin(), piece.end(), out.begin() + static_cast<std::ptrdiff_t>(offset));
    return out;
}

BuiltZip build_zip(const ZipPlan& plan) {
    BuiltZip built;
    Layout layout;
    layout.add(plan.prefix);
    for (const ZipMember& m : plan.members) {
        // Taken before the header is added, because the central record must point at the header's
        // first byte.
        built.header_offsets.push_back(layout.offset());
        layout.add(local_header(m));
        layout.add(m.data);
        // The hole is the tail of the payload and reads as zeros, so the descriptor has to come
        // after it.
        layout.skip(m.hole);
        layout.add(data_descriptor(m));
        // The end includes the descriptor but not the slack that follows.
        built.member_ends.push_back(layout.offset());
        layout.add(m.slack);
    }
    layout.add(plan.before_directory);

    // The order may leave out, repeat or rearrange members, and an index out of range throws. An
    // empty one stands for all members in sequence, so it cannot ask for an empty directory.
    std::vector<std::size_t> order = plan.central_order;
    if (order.empty())
        for (std::size_t i = 0; i < plan.members.size(); ++i)
            order.push_back(i);
    built.directory_offset = layout.offset();
    for (const std::size_t i : order) {
        built.central_records.push_back(
            central_record(plan.members.at(i), built.header_offsets.at(i)));
        layout.add(built.central_records.back());
        // Only the records count towards the size; bytes from before_directory and after_directory
        // lie outside the range given in the end records.
        built.directory_size += built.central_records.back().size();
    }
    layout.add(plan.after_directory);

    // Counts central records, which differ from the members when central_order omits or repeats
    // some.
    const std::uint64_t count = order.size();
    const bool needed = count >= kSaturated16 || built.directory_size >= kSaturated32 ||
                        built.directory_offset >= kSaturated32;
    // Any mode besides Force and Auto leaves the ZIP64 records out even when they are needed, and
    // end_record then truncates: 65537 records are written as 1.
    const bool zip64 =
        plan.zip64_end == Zip64End::Force || (plan.zip64_end == Zip64End::Auto && needed);
    if (zip64) {
        // Saved before the record is added, since the locator needs the record's start. Readers
        // work backwards from the end record and expect the locator directly before it, so nothing
        // may come between the two.
        built.zip64_end_offset = layout.offset();
        layout.add(zip64_end_record(plan, count, built.directory_size, built.directory_offset));
        layout.add(zip64_locator(plan, *built.zip64_end_offset));
    }
    built.end_offset = layout.offset();
    layout.add(end_record(plan, count, built.directory_size, built.directory_offset, zip64));
    layout.add(plan.trailing);
    built.length = layout.offset();
    built.pieces = layout.take();
    return built;
}

Bytes zip_bytes(const ZipPlan& plan) {
    return build_zip(plan).bytes();
}

void write_zip(const std::filesystem::path& path, const ZipPlan& plan) {
    const BuiltZip built = build_zip(plan);
    auto file = platform::File::create_or_truncate(path);
    if (!file) throw std::runtime_error("cannot create " + path.string());
    // Only real bytes are written, each piece at its own offset. The file starts out empty, so the
    // gaps hold no old data and read back as zeros, without a hole of several GiB being written
    // out.
    for (const auto& [offset, piece] : built.pieces)
        if (!file->write_at(offset, piece))
            throw std::runtime_error("cannot write " + path.string());
    if (!file->set_length(built.length)) throw std::runtime_error("cannot size " + path.string());
}

}  // namespace quarn::testing
