// Byte-exact TAR archives for tests, and gzip around them.
//
// Each TarEntry becomes one ustar header block (name, mode, size, type, link, magic
// "ustar\0" "00", checksum) followed by its data padded to 512 bytes; tar_bytes() adds
// the two zero blocks that end an archive. Fields a test wants wrong are forced through
// the entry: a size field that disagrees with the data, a broken checksum, raw name
// bytes that are not UTF-8. pax 'x' and 'g' headers are entries too (pax_header()).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarn::testing {

struct TarEntry {
    std::string name;  // raw bytes of the 100-byte name field (longer names are cut)
    char type = '0';
    std::string data;                   // written after the header, padded to 512 bytes
    std::optional<std::uint64_t> size;  // the size field; data.size() when not set
    std::string link;                   // link target field
    bool bad_checksum = false;          // stores a checksum one higher than the real one
    std::optional<std::uint32_t> mode;  // the mode field; 0755 for folders, 0644 otherwise
    std::uint64_t mtime = 1'700'000'000;  // the mtime field, seconds since 1970
};

TarEntry tar_file(std::string_view name, std::string_view data);
TarEntry tar_folder(std::string_view name);
// A pax extended header ('x': for the next entry, 'g': global) holding "key=value" records.
TarEntry pax_header(char type, const std::vector<std::pair<std::string, std::string>>& records);

// One header block for `entry` (without its data).
std::string tar_header(const TarEntry& entry);
// The archive: every entry, then two zero blocks when `end_blocks` is set.
std::string tar_bytes(const std::vector<TarEntry>& entries, bool end_blocks = true);
// Where the header of entry `index` starts in tar_bytes(entries).
std::uint64_t tar_header_offset(const std::vector<TarEntry>& entries, std::size_t index);
// A single gzip member holding `data` (zlib, level 6).
std::string gzip_bytes(std::string_view data);

}  // namespace quarn::testing
