/*
 * Builds TAR archives in memory and can gzip them. tar_bytes writes each entry as one header block
 * from tar_header, then its data padded with NULs to a block boundary. tar_header_offset repeats
 * that arithmetic without building the bytes, so the two must change together. An entry's explicit
 * size, mode or bad checksum affects its header alone, so a header may disagree with the data
 * after it.
 */
#include "support/tar_builder.hpp"

#include <algorithm>
#include <stdexcept>

#include <zlib.h>

namespace quarn::testing {
namespace {

constexpr std::size_t kBlock = 512;

// `value` in octal, zero-padded to `digits` characters.
std::string octal(std::uint64_t value, std::size_t digits) {
    std::string text(digits, '0');
    // Fills from the last digit backwards: 0644 in 7 digits gives "0000644". What is left in
    // `value` when the digits run out did not fit.
    for (std::size_t i = digits; i > 0 && value != 0; --i, value >>= 3)
        text[i - 1] = static_cast<char>('0' + (value & 7));
    // A 12-byte field has 11 digits, so a size of 8 GiB (8^11) or more throws instead of losing
    // its high digits.
    if (value != 0) throw std::runtime_error("TAR field overflow");
    return text;
}

// Writes `value` as zero-padded octal filling `width - 1` digits and a NUL.
void put_octal(std::string& block, std::size_t offset, std::size_t width, std::uint64_t value) {
    const std::string digits = octal(value, width - 1);
    std::copy(digits.begin(), digits.end(), block.begin() + static_cast<std::ptrdiff_t>(offset));
    block[offset + width - 1] = '\0';
}

// Text longer than `width` is cut without an error, and text that fills the field gets no NUL.
// Shorter text relies on the block having been zeroed beforehand.
void put_text(std::string& block, std::size_t offset, std::size_t width, std::string_view text) {
    const std::size_t n = std::min(width, text.size());
    std::copy_n(text.begin(), n, block.begin() + static_cast<std::ptrdiff_t>(offset));
}

std::uint64_t padded(std::uint64_t size) {
    // Rounds up to whole blocks: 0 stays 0, 1 and 512 give 512, 513 gives 1024.
    return (size + kBlock - 1) / kBlock * kBlock;
}

}  // namespace

TarEntry tar_file(std::string_view name, std::string_view data) {
    TarEntry entry;
    entry.name = name;
    entry.data = data;
    return entry;
}

TarEntry tar_folder(std::string_view name) {
    TarEntry entry;
    entry.name = name;
    entry.type = '5';
    return entry;
}

TarEntry pax_header(char type, const std::vector<std::pair<std::string, std::string>>& records) {
    TarEntry entry;
    entry.name = "PaxHeaders/entry";
    entry.type = type;
    for (const auto& [key, value] : records) {
        // "<length> key=value\n", where the length counts itself.
        const std::string body = " " + key + "=" + value + "\n";
        // Starts from a one-digit length and grows until the number agrees with itself. For
        // path=ab the body has 9 bytes: 10 would need 2 + 9 = 11, and 11 fits, giving "11
        // path=ab\n".
        std::size_t length = body.size() + 1;
        while (std::to_string(length).size() + body.size() != length)
            ++length;
        entry.data += std::to_string(length) + body;
    }
    return entry;
}

std::string tar_header(const TarEntry& entry) {
    std::string block(kBlock, '\0');
    put_text(block, 0, 100, entry.name);                                // name
    put_octal(block, 100, 8, entry.mode.value_or(entry.type == '5' ? 0755 : 0644));  // mode
    put_octal(block, 108, 8, 1000);                                     // uid
    put_octal(block, 116, 8, 1000);                                     // gid
    put_octal(block, 124, 12, entry.size.value_or(entry.data.size()));  // size
    put_octal(block, 136, 12, entry.mtime);                             // mtime
    block[156] = entry.type;                                            // type flag
    put_text(block, 157, 100, entry.link);                              // link name
    put_text(block, 257, 6, std::string_view("ustar\0", 6));            // magic
    put_text(block, 263, 2, "00");                                      // version
    put_text(block, 265, 32, "user");                                   // user name
    put_text(block, 297, 32, "group");                                  // group name
    // The checksum is the byte sum with its own field read as eight spaces.
    std::fill_n(block.begin() + 148, 8, ' ');
    // Every other field must be written before this point, or the sum would not cover it.
    std::uint64_t sum = 0;
    for (const char c : block)
        sum += static_cast<unsigned char>(c);
    if (entry.bad_checksum) ++sum;
    // Six digits always suffice: 512 bytes of 255 add up to 130560, octal 377000.
    const std::string digits = octal(sum, 6);
    std::copy(digits.begin(), digits.end(), block.begin() + 148);
    block[154] = '\0';
    block[155] = ' ';
    return block;
}

std::string tar_bytes(const std::vector<TarEntry>& entries, bool end_blocks) {
    std::string out;
    for (const TarEntry& entry : entries) {
        out += tar_header(entry);
        out += entry.data;
        // The padding follows the real data, not entry.size, so the next header stays where
        // tar_header_offset expects it.
        out.append(padded(entry.data.size()) - entry.data.size(), '\0');
    }
    if (end_blocks) out.append(2 * kBlock, '\0');
    return out;
}

// An `index` equal to the number of entries gives the end of the last entry, where the end blocks
// would start; a larger one throws from at().
std::uint64_t tar_header_offset(const std::vector<TarEntry>& entries, std::size_t index) {
    std::uint64_t offset = 0;
    for (std::size_t i = 0; i < index; ++i)
        offset += kBlock + padded(entries.at(i).data.size());
    return offset;
}

std::string gzip_bytes(std::string_view data) {
    z_stream stream{};
    // windowBits 15 + 16: a gzip header and trailer around the DEFLATE data.
    if (deflateInit2(&stream, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    // The single deflate call below must finish in one go, so the buffer is sized for the worst
    // case up front.
    std::string out(deflateBound(&stream, static_cast<uLong>(data.size())) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int status = deflate(&stream, Z_FINISH);
    // Runs before the status check so that zlib's state is also released when the function throws.
    deflateEnd(&stream);
    if (status != Z_STREAM_END) throw std::runtime_error("gzip compression failed");
    out.resize(stream.total_out);
    return out;
}

}  // namespace quarn::testing
