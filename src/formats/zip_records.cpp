/*
 * Converts ZIP headers and end records between their stored bytes and plain structs. The decoders
 * run a small cursor over a fixed-size prefix of the input and return whatever values it holds;
 * they compare no signature, so the caller does that, as find_zip64_end() does. In the other
 * direction, the end records are appended to a byte vector, preceded by the ZIP64 record and
 * locator when a value does not fit the classic fields. One predicate decides that for both the
 * length calculation and the writing, which keeps the two in step.
 */
#include "formats/zip_records.hpp"

#include <algorithm>
#include <type_traits>

#include "formats/byte_order.hpp"

namespace quarn::formats::zip {
namespace {

// A value the 32-bit field cannot hold unambiguously: the marker itself means "see the
// ZIP64 record" to a reader.
std::uint32_t field32(std::uint64_t value) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(value, kZip64Marker32));
}

// Reads a record's fields front to back, each as wide as the field it fills: the
// order of the fields and their types are the record's layout.
class FieldReader {
public:
    // Keeps only a pointer and no end, so the span must cover every field read; the decoders
    // ensure this by passing first(record size).
    explicit FieldReader(std::span<const std::uint8_t> record) : m_next(record.data()) {}

    template <typename T>
    FieldReader& operator>>(T& field) {
        static_assert(std::is_unsigned_v<T>);
        if constexpr (sizeof(T) == 2) field = load_u16(m_next);
        if constexpr (sizeof(T) == 4) field = load_u32(m_next);
        if constexpr (sizeof(T) == 8) field = load_u64(m_next);
        m_next += sizeof(T);
        return *this;
    }

    // Overload resolution prefers this to the generic template; the widths come from the struct's
    // own types, so one field order serves both the classic and the ZIP64 record.
    template <typename Disk, typename Count, typename Offset>
    FieldReader& operator>>(DirectoryFields<Disk, Count, Offset>& d) {
        return *this >> d.disk >> d.directory_disk >> d.entries_on_disk >> d.entries >>
               d.directory_size >> d.directory_offset;
    }

    FieldReader& operator>>(MemberFields& m) {
        return *this >> m.version_needed >> m.flags >> m.method >> m.time >> m.date >> m.crc32 >>
               m.compressed_size >> m.size >> m.name_length >> m.extra_length;
    }

private:
    const std::uint8_t* m_next;
};

}  // namespace

LocalHeader decode_local_header(std::span<const std::uint8_t> bytes) {
    LocalHeader h;
    // The cast picks the MemberFields overload; passing h itself would select the generic template
    // and fail its static_assert.
    FieldReader(bytes.first(kLocalHeaderSize)) >> h.signature >> static_cast<MemberFields&>(h);
    return h;
}

CentralRecord decode_central_record(std::span<const std::uint8_t> bytes) {
    CentralRecord r;
    FieldReader(bytes.first(kCentralRecordSize)) >> r.signature >> r.version_made_by >>
        static_cast<MemberFields&>(r) >> r.comment_length >> r.disk_start >> r.internal_attr >>
        r.external_attr >> r.header_offset;
    return r;
}

EndRecord decode_end_record(std::span<const std::uint8_t> bytes) {
    EndRecord r;
    FieldReader(bytes.first(kEndRecordSize)) >> r.signature >>
        static_cast<ClassicDirectoryFields&>(r) >> r.comment_length;
    return r;
}

// Decodes the fixed part only. remaining_size is returned unchecked, and find_zip64_end() bounds
// it against the locator.
Zip64EndRecord decode_zip64_end_record(std::span<const std::uint8_t> bytes) {
    Zip64EndRecord r;
    FieldReader(bytes.first(kZip64EndRecordSize)) >> r.signature >> r.remaining_size >>
        r.version_made_by >> r.version_needed >> static_cast<Zip64DirectoryFields&>(r);
    return r;
}

Zip64Locator decode_zip64_locator(std::span<const std::uint8_t> bytes) {
    Zip64Locator l;
    FieldReader(bytes.first(kZip64LocatorSize)) >> l.signature >> l.disk >> l.record_offset >>
        l.total_disks;
    return l;
}

// Equality counts too: exactly 65,535 entries would read as the marker in the classic record, so
// that count already needs ZIP64.
bool needs_zip64_end(const DirectoryEnd& records) {
    return records.entries >= kZip64Marker16 || records.directory_size >= kZip64Marker32 ||
           records.directory_offset >= kZip64Marker32;
}

std::size_t end_records_length(const DirectoryEnd& records) {
    const std::size_t zip64 =
        needs_zip64_end(records) ? kZip64EndRecordSize + kZip64LocatorSize : 0;
    return zip64 + kEndRecordSize + records.comment.size();
}

void append_end_records(std::vector<std::uint8_t>& out, const DirectoryEnd& records) {
    if (needs_zip64_end(records)) {
        put_u32(out, kZip64EndRecordSignature);
        put_u64(out, kZip64EndRecordMinRemaining);  // size of the rest of the record
        put_u16(out, records.zip64_version_made_by);
        put_u16(out, kVersionZip64);  // version needed to extract
        put_u32(out, 0);              // this disk
        put_u32(out, 0);              // disk where the directory starts
        put_u64(out, records.entries);
        put_u64(out, records.entries);
        put_u64(out, records.directory_size);
        put_u64(out, records.directory_offset);
        put_u32(out, kZip64LocatorSignature);
        put_u32(out, 0);  // disk holding the ZIP64 end record
        // The ZIP64 end record starts where the directory ends, so these records must land in the
        // file directly after the directory.
        put_u64(out, records.directory_offset + records.directory_size);
        put_u32(out, 1);  // total number of disks
    }
    // Each classic field saturates on its own: 70,000 entries become 65,535 while a small
    // directory size keeps its real value, which place_directory() requires to equal the ZIP64
    // one.
    const auto entries16 =
        static_cast<std::uint16_t>(std::min<std::uint64_t>(records.entries, kZip64Marker16));
    put_u32(out, kEndRecordSignature);
    put_u16(out, 0);  // this disk
    put_u16(out, 0);  // disk where the directory starts
    put_u16(out, entries16);
    put_u16(out, entries16);
    put_u32(out, field32(records.directory_size));
    put_u32(out, field32(records.directory_offset));
    put_u16(out, static_cast<std::uint16_t>(records.comment.size()));
    out.insert(out.end(), records.comment.begin(), records.comment.end());
}

}  // namespace quarn::formats::zip
