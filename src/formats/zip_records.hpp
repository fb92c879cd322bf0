// The ZIP format's records (PKWARE APPNOTE 6.3): signatures, fixed sizes, the offsets of
// the fields inside each record, flag bits, methods and host systems, and the writer of
// the end records. The one set of these definitions: the tolerant reader, the writer,
// the strict layout parser and the metadata commit all use it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace quarn::formats::zip {

inline constexpr std::uint32_t kLocalHeaderSignature = 0x04034B50;     // "PK\3\4"
inline constexpr std::uint32_t kCentralRecordSignature = 0x02014B50;   // "PK\1\2"
inline constexpr std::uint32_t kDataDescriptorSignature = 0x08074B50;  // "PK\7\8"
inline constexpr std::uint32_t kEndRecordSignature = 0x06054B50;       // "PK\5\6"
inline constexpr std::uint32_t kZip64EndRecordSignature = 0x06064B50;  // "PK\6\6"
inline constexpr std::uint32_t kZip64LocatorSignature = 0x07064B50;    // "PK\6\7"

inline constexpr std::size_t kLocalHeaderSize = 30;
inline constexpr std::size_t kCentralRecordSize = 46;
inline constexpr std::size_t kEndRecordSize = 22;
inline constexpr std::size_t kZip64EndRecordSize = 56;
inline constexpr std::size_t kZip64LocatorSize = 20;
// The ZIP64 end record's size field counts the bytes after its first 12.
inline constexpr std::uint64_t kZip64EndRecordMinRemaining = kZip64EndRecordSize - 12;
inline constexpr std::size_t kMaxCommentLength = 0xFFFF;

// Offsets of the local header's CRC-32 and sizes, which the writer patches in place.
namespace local {
inline constexpr std::size_t kCrc = 14, kCompressedSize = 18;
}  // namespace local

inline constexpr std::uint16_t kZip64ExtraId = 0x0001;
inline constexpr std::uint16_t kUnicodePathExtraId = 0x7075;

// General-purpose flag bits.
inline constexpr std::uint16_t kFlagEncrypted = 1u << 0;
inline constexpr std::uint16_t kFlagDataDescriptor = 1u << 3;
inline constexpr std::uint16_t kFlagPatchedData = 1u << 5;
inline constexpr std::uint16_t kFlagStrongEncryption = 1u << 6;
inline constexpr std::uint16_t kFlagUtf8 = 1u << 11;
inline constexpr std::uint16_t kFlagMaskedDirectory = 1u << 13;

inline constexpr std::uint16_t kMethodStored = 0;
inline constexpr std::uint16_t kMethodDeflate = 8;
inline constexpr std::uint16_t kMethodAesEncrypted = 99;  // WinZip AES: always encrypted

// Host systems: the upper byte of "version made by".
inline constexpr std::uint8_t kHostMsDos = 0;
inline constexpr std::uint8_t kHostUnix = 3;
inline constexpr std::uint8_t kHostMacOs = 19;

// MS-DOS date 1980-01-01, the earliest a ZIP can hold.
inline constexpr std::uint16_t kDosDate1980 = 0x0021;

// "Version needed to extract" (and made by) 4.5: the first with ZIP64.
inline constexpr std::uint16_t kVersionZip64 = 45;

// External attributes: a Unix host keeps the file's mode in the upper 16 bits, an
// MS-DOS host the DOS attributes in the lowest byte.
inline constexpr std::uint32_t kUnixTypeMask = 0170000;
inline constexpr std::uint32_t kUnixRegular = 0100000;
inline constexpr std::uint32_t kUnixDirectory = 0040000;
inline constexpr std::uint32_t kUnixFifo = 0010000;

// Whether a member's Unix type bits name a plain file or folder, counting as a file a
// FIFO that holds data: Info-ZIP zip records its input's mode, and a pipe's when it
// reads from one (`mysqldump | zip dump.zip -`); unzip, bsdtar and 7-Zip extract it
// as the file it is. Links, devices, sockets and an empty FIFO stay what they say.
inline bool is_plain_unix_type(std::uint32_t mode, std::uint64_t size) {
    const std::uint32_t type = mode & kUnixTypeMask;
    return type == 0 || type == kUnixRegular || type == kUnixDirectory ||
           (type == kUnixFifo && size > 0);
}
inline constexpr std::uint32_t kDosDirectoryAttribute = 0x10;

// A 32-bit size or offset with this value, or a 16-bit count with 0xFFFF, means "see
// the ZIP64 record".
inline constexpr std::uint32_t kZip64Marker32 = 0xFFFFFFFF;
inline constexpr std::uint16_t kZip64Marker16 = 0xFFFF;

inline bool is_encrypted(std::uint16_t flags) {
    return (flags & kFlagEncrypted) != 0;
}

// A member name ending in a separator names a folder.
inline bool is_folder_name(std::string_view name) {
    return !name.empty() && (name.back() == '/' || name.back() == '\\');
}

// The fixed parts of the records, in the order of their fields (each as wide as its
// type). A decoder reads exactly the record's fixed size from the start of `bytes`,
// which the caller has checked holds it; signatures are returned, not checked.

// The fields a local header (from offset 4) and a central record (from offset 6) share,
// in the same order.
struct MemberFields {
    std::uint16_t version_needed = 0;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint16_t time = 0;
    std::uint16_t date = 0;
    std::uint32_t crc32 = 0;
    std::uint32_t compressed_size = 0;
    std::uint32_t size = 0;
    std::uint16_t name_length = 0;
    std::uint16_t extra_length = 0;
};
struct LocalHeader : MemberFields {
    std::uint32_t signature = 0;
};
struct CentralRecord : MemberFields {
    std::uint32_t signature = 0;
    std::uint16_t version_made_by = 0;
    std::uint16_t comment_length = 0;
    std::uint16_t disk_start = 0;
    std::uint16_t internal_attr = 0;
    std::uint32_t external_attr = 0;
    std::uint32_t header_offset = 0;
    // The whole record: the fixed part, the name, the extra field and the member comment.
    std::size_t length() const {
        return kCentralRecordSize + name_length + extra_length + comment_length;
    }
};
// Where the directory is: the end record holds these values, and the ZIP64 end record
// the same ones, wider.
template <typename Disk, typename Count, typename Offset>
struct DirectoryFields {
    Disk disk = 0;
    Disk directory_disk = 0;
    Count entries_on_disk = 0;
    Count entries = 0;
    Offset directory_size = 0;
    Offset directory_offset = 0;
};
using ClassicDirectoryFields = DirectoryFields<std::uint16_t, std::uint16_t, std::uint32_t>;
using Zip64DirectoryFields = DirectoryFields<std::uint32_t, std::uint64_t, std::uint64_t>;

struct EndRecord : ClassicDirectoryFields {
    std::uint32_t signature = 0;
    std::uint16_t comment_length = 0;
    // Whether a classic field holds the ZIP64 marker, so that ZIP64 records must exist.
    bool saturated() const {
        return entries == kZip64Marker16 || directory_size == kZip64Marker32 ||
               directory_offset == kZip64Marker32;
    }
};
struct Zip64EndRecord : Zip64DirectoryFields {
    std::uint32_t signature = 0;
    std::uint64_t remaining_size = 0;  // the record's length after its first 12 bytes
    std::uint16_t version_made_by = 0;
    std::uint16_t version_needed = 0;
};
struct Zip64Locator {
    std::uint32_t signature = 0;
    std::uint32_t disk = 0;  // the disk holding the ZIP64 end record
    std::uint64_t record_offset = 0;
    std::uint32_t total_disks = 0;
};

LocalHeader decode_local_header(std::span<const std::uint8_t> bytes);
CentralRecord decode_central_record(std::span<const std::uint8_t> bytes);
EndRecord decode_end_record(std::span<const std::uint8_t> bytes);
Zip64EndRecord decode_zip64_end_record(std::span<const std::uint8_t> bytes);
Zip64Locator decode_zip64_locator(std::span<const std::uint8_t> bytes);

// What the end records of a new or rewritten archive say.
struct DirectoryEnd {
    std::uint64_t entries = 0;
    std::uint64_t directory_offset = 0;
    std::uint64_t directory_size = 0;
    // "Version made by" of the ZIP64 end record, written only when one is needed.
    std::uint16_t zip64_version_made_by = kVersionZip64;
    std::span<const std::uint8_t> comment;  // at most kMaxCommentLength bytes
};

// Whether the end records need the ZIP64 pair: a count, size or offset that the classic
// record cannot hold unambiguously.
bool needs_zip64_end(const DirectoryEnd& end);
// The length of what append_end_records writes.
std::size_t end_records_length(const DirectoryEnd& end);
// Appends the ZIP64 end record and its locator when needed, then the end record with
// the comment. A classic field that cannot hold its value holds the ZIP64 marker.
void append_end_records(std::vector<std::uint8_t>& out, const DirectoryEnd& end);

}  // namespace quarn::formats::zip
