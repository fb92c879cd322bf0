// Reading ZIP archives through an open file (PKWARE APPNOTE 6.3).
//
// open() finds the end-of-central-directory record (zip_end_record.hpp: the last one in
// the file, never an earlier one), follows the ZIP64 locator, and reads the central
// directory into a list of members. It is as tolerant as the common readers (Info-ZIP
// unzip, libarchive) where they all read a file alike:
//  - an archive comment, and bytes after the end record;
//  - a prefix such as a self-extractor stub, whether or not the writer adjusted the
//    offsets for it: when the directory is found where the end record says it ends
//    rather than at its recorded offset, every offset is shifted by the difference;
//  - a 32-bit size of 0xFFFFFFFF without a ZIP64 value is taken literally.
// Where they part ways it refuses the file as damaged or ambiguous: end record, ZIP64
// records and directory that disagree on the count, size or place of the directory, or
// bytes between the directory and the end records.
// Every count, size and offset is checked against the file before it is used; memory
// grows with the directory actually present, never with a claimed count.
//
// Names are decoded by decode_zip_name() (zip_names.hpp), the decoding every part of
// the program shares; a name flagged as UTF-8 whose bytes are not gets U+FFFD for each
// broken sequence, so the archive still lists.
//
// open_member() refuses encrypted members and methods other than stored and deflate,
// checks the local header, and streams the data through fixed buffers: the member's
// CRC-32 and size are verified when its end is reached, and output past the declared
// size fails at once. Only positioned reads are used, so the handle may be a duplicate
// of one that others use.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/byte_reader.hpp"
#include "formats/crc32.hpp"
#include "formats/member_metadata.hpp"
#include "formats/zip_records.hpp"
#include "platform/error.hpp"
#include "platform/file.hpp"

namespace quarn::formats {

struct ZipMemberInfo {
    std::string name;  // decoded, valid UTF-8
    std::vector<std::uint8_t> raw_name;
    std::uint64_t size = 0;  // uncompressed, ZIP64-resolved
    std::uint64_t compressed_size = 0;
    std::uint32_t crc32 = 0;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint16_t version_made_by = 0;
    std::uint8_t host_system = 0;  // upper byte of version made by: 0 MS-DOS, 3 Unix, ...
    std::uint32_t external_attr = 0;
    // Where the member's local header lies in the file: the directory's value plus the
    // prefix the reader compensated (see ZipReader::prefix_shift()).
    std::uint64_t header_offset = 0;
    std::uint16_t dos_time = 0;
    std::uint16_t dos_date = 0;
    // Time and mode from the central record (zip_metadata.hpp).
    MemberMetadata metadata;

    bool encrypted() const { return zip::is_encrypted(flags) || method == zip::kMethodAesEncrypted; }
    bool is_dir() const { return zip::is_folder_name(name); }
};

// Whether a file shows ZIP signatures: a local header (or the marker of an empty or a
// spanned archive) at its start, or an end-record signature in its last 65,535 + 22
// bytes. For telling a damaged ZIP from a file that is no ZIP at all.
Result<bool> shows_zip_signatures(const platform::File& file);

class ZipReader {
public:
    // Takes ownership of the handle (pass a duplicate to keep one of your own).
    static Result<ZipReader> open(platform::File file);

    const std::vector<ZipMemberInfo>& members() const { return m_members; }
    // The first member whose decoded name equals `name`.
    std::optional<std::size_t> find(std::string_view name) const;
    // A stream of the member's uncompressed data; its last read verifies CRC-32 and size.
    Result<std::unique_ptr<ByteReader>> open_member(
        std::size_t index, CodecBackend backend = default_codec_backend()) const;
    // The refusals and local-header checks of open_member() without preparing a decoder:
    // what listing needs to know that the member could be opened. Returns where the
    // member's data begins in the file (after its local header, name and extra field).
    Result<std::uint64_t> check_member(std::size_t index) const;
    // The refusals alone (encryption, method), for a caller that has already checked
    // every local header some other way.
    Status check_member_fields(std::size_t index) const;

    const std::vector<std::uint8_t>& comment() const { return m_comment; }
    // Bytes added in front of the archive by a writer that did not adjust the offsets;
    // 0 for an ordinary archive.
    std::uint64_t prefix_shift() const { return m_prefix_shift; }
    std::uint64_t file_size() const { return m_file_size; }
    // Where the central directory begins in the file; no member's data may reach it.
    std::uint64_t directory_offset() const { return m_directory_offset; }

private:
    ZipReader() = default;

    std::shared_ptr<const platform::File> m_file;  // shared with open member streams
    std::vector<ZipMemberInfo> m_members;
    std::vector<std::uint8_t> m_comment;
    std::uint64_t m_file_size = 0;
    std::uint64_t m_prefix_shift = 0;
    std::uint64_t m_directory_offset = 0;
};

}  // namespace quarn::formats
