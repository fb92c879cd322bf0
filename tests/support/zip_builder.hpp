// Byte-exact ZIP archives for tests.
//
// A ZipPlan describes an archive record by record; build_zip() lays it out and writes
// every field exactly as described. The defaults give a valid, strictly regular archive
// (members back to back from offset 0, central directory right after the last member,
// end record closing the file), so a test starts from a valid ZipPlan and changes one
// knob to produce one deviation:
//
//     ZipPlan plan;
//     plan.members = {stored_member("a.txt", "alpha"), deflated_member("b.txt", "beta")};
//     plan.members[1].local.crc32 = 0;         // local header disagrees with the directory
//     plan.central_order = {1, 0};             // directory lists members in another order
//     write_zip(dir / "x.zip", plan);
//
// Values the builder derives (offsets, lengths, CRC-32, sizes, ZIP64 placement) come
// from the ZipPlan; every raw field the layout parser reads can also be forced through
// the *Overrides records, which are applied last and replace only the field they name.
// Large members can be described without memory: `hole` bytes of zero payload stay a
// hole in the file written by write_zip().
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace quarn::testing {

using Bytes = std::vector<std::uint8_t>;

Bytes to_bytes(std::string_view text);
// One extra field: header id (u16), data size (u16), data.
Bytes extra_field(std::uint16_t header_id, const Bytes& data);
// An Info-ZIP Unicode Path field (0x7075): version, CRC-32 of `raw_name`, UTF-8 name.
Bytes unicode_path_field(std::string_view utf8_name, const Bytes& raw_name,
                         std::uint8_t version = 1);
std::uint32_t crc32_of(const Bytes& data);
// CRC-32 of `count` zero bytes, without holding them (for members made of a hole).
std::uint32_t crc32_of_zeros(std::uint64_t count);
// Raw DEFLATE (no zlib or gzip wrapper) at level 6, as ZIP members carry it.
Bytes deflate_raw(std::string_view content);

// The data descriptor written after the payload; any form but None sets flag bit 3.
enum class DataDescriptor {
    None,
    Unsigned12,  // CRC, sizes as u32
    Signed16,    // signature 0x08074B50, CRC, sizes as u32
    Unsigned20,  // CRC, sizes as u64
    Signed24,    // signature, CRC, sizes as u64
};

enum class Zip64Mode {
    // Only what does not fit 32 bits goes to the ZIP64 fields: in the central record
    // each such value; in the local header both sizes when either one does not fit.
    Auto,
    // Everything goes to the ZIP64 fields, saturating the 32-bit fields: size,
    // compressed size and offset in the central record, both sizes in the local header
    // (zeros there with a data descriptor). Python's force_zip64 writes the local part.
    Force,
};

// Raw local-header fields; a value set here replaces what the builder would write.
struct LocalOverrides {
    std::optional<std::uint32_t> signature;
    std::optional<std::uint16_t> version_needed;
    std::optional<std::uint16_t> flags;
    std::optional<std::uint16_t> method;
    std::optional<std::uint16_t> mod_time;
    std::optional<std::uint16_t> mod_date;
    std::optional<std::uint32_t> crc32;
    std::optional<std::uint32_t> compressed_size;
    std::optional<std::uint32_t> size;
    std::optional<std::uint16_t> name_length;   // the length field only
    std::optional<std::uint16_t> extra_length;  // the length field only
    std::optional<Bytes> name;                  // name bytes written here
    std::optional<Bytes> extra;                 // the whole extra block
};

// Raw central-record fields; a value set here replaces what the builder would write.
struct CentralOverrides {
    std::optional<std::uint32_t> signature;
    std::optional<std::uint16_t> version_made_by;
    std::optional<std::uint16_t> version_needed;
    std::optional<std::uint16_t> flags;
    std::optional<std::uint16_t> method;
    std::optional<std::uint16_t> mod_time;
    std::optional<std::uint16_t> mod_date;
    std::optional<std::uint32_t> crc32;
    std::optional<std::uint32_t> compressed_size;
    std::optional<std::uint32_t> size;
    std::optional<std::uint16_t> name_length;     // the length field only
    std::optional<std::uint16_t> extra_length;    // the length field only
    std::optional<std::uint16_t> comment_length;  // the length field only
    std::optional<std::uint16_t> disk_start;
    std::optional<std::uint16_t> internal_attr;
    std::optional<std::uint32_t> external_attr;
    std::optional<std::uint32_t> header_offset;
    std::optional<Bytes> name;   // name bytes written here
    std::optional<Bytes> extra;  // the whole extra block
};

struct ZipMember {
    Bytes name;                // raw name bytes, in both headers
    Bytes data;                // payload as stored (already compressed for deflate)
    std::uint64_t hole = 0;    // further zero payload bytes, a hole in written files
    std::uint16_t method = 0;  // 0 stored, 8 deflate
    std::uint16_t flags = 0;   // bit 3 is added when `descriptor` is set
    std::uint32_t crc32 = 0;   // CRC-32 of the uncompressed content
    std::uint64_t size = 0;    // uncompressed size
    DataDescriptor descriptor = DataDescriptor::None;
    std::optional<Bytes> descriptor_bytes;  // written instead of the descriptor above
    Zip64Mode zip64 = Zip64Mode::Auto;
    // Writes 0xFFFF as the central disk start and this 4-byte disk number after the
    // 8-byte values of the central ZIP64 field (the field is written even if empty).
    std::optional<std::uint32_t> zip64_disk;
    Bytes local_extra;                       // extra fields after the builder's local ZIP64 field
    Bytes central_extra;                     // extra fields after the builder's central ZIP64 field
    Bytes comment;                           // the member comment in the central record
    std::uint16_t version_made_by = 0x031E;  // Unix, 3.0
    std::uint16_t mod_time = 0;
    std::uint16_t mod_date = 0x0021;  // 1980-01-01
    std::uint16_t internal_attr = 0;
    std::uint32_t external_attr = 0x81A40000;  // regular file, 0644
    Bytes slack;                               // bytes after the member (after its descriptor)
    LocalOverrides local;
    CentralOverrides central;
    // Written instead of the whole local header (fixed part, name and extra).
    std::optional<Bytes> local_header_bytes;

    std::uint64_t compressed_size() const { return data.size() + hole; }
    std::uint16_t written_flags() const;
};

// A stored member holding `content`.
ZipMember stored_member(std::string_view name, std::string_view content);
// A deflated member holding `content`, compressed with deflate_raw().
ZipMember deflated_member(std::string_view name, std::string_view content);
// A deflated member from bytes compressed by the caller.
ZipMember deflated_member(std::string_view name, Bytes compressed, std::string_view content);
// A folder entry: stored, empty, name ending in "/", Unix mode 0755.
ZipMember directory_member(std::string_view name);

enum class Zip64End {
    Auto,   // when the record count, directory size or directory offset needs it
    Force,  // always, classic fields keep their values where they fit
    Never,  // never, values that do not fit are truncated
};

struct EndOverrides {
    std::optional<std::uint32_t> signature;
    std::optional<std::uint16_t> disk;
    std::optional<std::uint16_t> directory_disk;
    std::optional<std::uint16_t> records_on_disk;
    std::optional<std::uint16_t> total_records;
    std::optional<std::uint32_t> directory_size;
    std::optional<std::uint32_t> directory_offset;
    std::optional<std::uint16_t> comment_length;  // the length field only
};

struct Zip64EndOverrides {
    std::optional<std::uint32_t> signature;
    std::optional<std::uint64_t> remaining_size;
    std::optional<std::uint32_t> disk;
    std::optional<std::uint32_t> directory_disk;
    std::optional<std::uint64_t> records_on_disk;
    std::optional<std::uint64_t> total_records;
    std::optional<std::uint64_t> directory_size;
    std::optional<std::uint64_t> directory_offset;
    Bytes extensible_data;  // after the 56 fixed bytes; counted in the remaining size
};

struct LocatorOverrides {
    std::optional<std::uint32_t> signature;
    std::optional<std::uint32_t> disk;
    std::optional<std::uint64_t> zip64_end_offset;
    std::optional<std::uint32_t> total_disks;
};

struct ZipPlan {
    Bytes prefix;                    // before the first member (a self-extractor stub)
    std::vector<ZipMember> members;  // in file order
    // Members whose central records form the directory, in directory order. Empty
    // means every member in file order; an index may repeat or be left out.
    std::vector<std::size_t> central_order;
    Bytes before_directory;  // between the last member and the directory
    Bytes after_directory;   // between the directory and the end records
    Zip64End zip64_end = Zip64End::Auto;
    bool saturate_classic = false;  // with ZIP64 end records: classic values all saturated
    Bytes comment;
    Bytes trailing;  // after the comment
    EndOverrides end;
    Zip64EndOverrides zip64_end_record;
    LocatorOverrides locator;
};

// A laid-out archive: pieces of bytes at file offsets, holes in between.
struct BuiltZip {
    std::vector<std::pair<std::uint64_t, Bytes>> pieces;
    std::uint64_t length = 0;
    std::vector<std::uint64_t> header_offsets;  // per member, file order
    std::vector<std::uint64_t> member_ends;     // per member: end of payload + descriptor
    std::vector<Bytes> central_records;         // in directory order
    std::uint64_t directory_offset = 0;
    std::uint64_t directory_size = 0;
    std::optional<std::uint64_t> zip64_end_offset;
    std::uint64_t end_offset = 0;  // the classic end record

    // The whole file in memory (holes as zeros).
    Bytes bytes() const;
};

BuiltZip build_zip(const ZipPlan& plan);
// The archive's bytes in memory.
Bytes zip_bytes(const ZipPlan& plan);
// Writes the archive to a new or truncated file, leaving holes unwritten (sparse).
void write_zip(const std::filesystem::path& path, const ZipPlan& plan);

}  // namespace quarn::testing
