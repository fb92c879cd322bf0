// Fixtures for the hostile-archive and fault-injection tests: crafted TAR blocks, gzip
// streams with honest or lying trailers, DEFLATE bombs that take no time to build, and
// a sandbox whose whole tree can be compared before and after a job.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_dir.hpp"
#include "support/zip_builder.hpp"

namespace quarn::testing {

// ---------------------------------------------------------------------------------
// TAR (POSIX ustar): 512-byte header blocks, data padded to 512, two zero blocks.
// ---------------------------------------------------------------------------------

struct TarField {
    std::size_t offset;
    std::size_t length;
};
inline constexpr TarField kTarName{0, 100};
inline constexpr TarField kTarMode{100, 8};
inline constexpr TarField kTarSize{124, 12};
inline constexpr TarField kTarChecksum{148, 8};
inline constexpr TarField kTarLinkName{157, 100};

inline void put_field(Bytes& block, TarField field, std::string_view text) {
    for (std::size_t i = 0; i < text.size() && i < field.length; ++i)
        block[field.offset + i] = static_cast<std::uint8_t>(text[i]);
}

// Octal, zero-padded to the field's width minus its terminator.
inline std::string octal(std::uint64_t value, std::size_t width) {
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + (value & 7)));
        value >>= 3;
    } while (value != 0);
    if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
    return digits;
}

// Recomputes the header checksum: the byte sum with the checksum field read as spaces.
inline void seal_tar_header(Bytes& block) {
    for (std::size_t i = 0; i < kTarChecksum.length; ++i)
        block[kTarChecksum.offset + i] = ' ';
    unsigned sum = 0;
    for (const std::uint8_t byte : block)
        sum += byte;
    put_field(block, kTarChecksum, octal(sum, 6));
    block[kTarChecksum.offset + 6] = 0;
}

// A ustar header. `size_field` replaces the octal size when given (raw 12 bytes).
inline Bytes tar_header(std::string_view name, std::uint64_t size, char type = '0',
                        std::string_view link_name = {},
                        const std::optional<Bytes>& size_field = std::nullopt) {
    Bytes block(512, 0);
    put_field(block, kTarName, name);
    put_field(block, kTarMode, type == '5' ? "0000755" : "0000644");
    put_field(block, {108, 8}, "0001750");  // uid
    put_field(block, {116, 8}, "0001750");  // gid
    if (size_field)
        std::copy(size_field->begin(), size_field->end(), block.begin() + kTarSize.offset);
    else
        put_field(block, kTarSize, octal(size, 11));
    put_field(block, {136, 12}, "14500000000");  // mtime
    block[156] = static_cast<std::uint8_t>(type);
    put_field(block, kTarLinkName, link_name);
    put_field(block, {257, 6}, std::string_view("ustar\0", 6));
    put_field(block, {263, 2}, "00");
    seal_tar_header(block);
    return block;
}

inline void append(Bytes& out, const Bytes& more) {
    out.insert(out.end(), more.begin(), more.end());
}

inline void pad_to_block(Bytes& out) {
    out.resize((out.size() + 511) / 512 * 512, 0);
}

// A whole entry: header, data, padding.
inline Bytes tar_entry(std::string_view name, std::string_view content, char type = '0',
                       std::string_view link_name = {}) {
    Bytes out = tar_header(name, content.size(), type, link_name);
    out.insert(out.end(), content.begin(), content.end());
    pad_to_block(out);
    return out;
}

// A pax extended header ('x') carrying one record, applied to the entry that follows.
inline Bytes pax_entry(std::string_view key, std::string_view value) {
    const std::string body = std::string(key) + "=" + std::string(value) + "\n";
    std::size_t length = body.size() + 2;
    while (std::to_string(length).size() + 1 + body.size() != length)
        ++length;
    const std::string record = std::to_string(length) + " " + body;
    return tar_entry("PaxHeader", record, 'x');
}

inline Bytes tar_end() {
    return Bytes(1024, 0);
}

// ---------------------------------------------------------------------------------
// DEFLATE and gzip
// ---------------------------------------------------------------------------------

// Raw DEFLATE of `prefix` followed by `count` copies of `fill`, built in a moment: after
// a full flush the encoder starts afresh, so every further 1 MiB of fill encodes to the
// same bytes, which are repeated instead of compressed again. 1 GiB of one byte value
// becomes about 1 MiB.
inline Bytes deflate_repeated(const Bytes& prefix, std::uint8_t fill, std::uint64_t count) {
    constexpr std::size_t kChunk = 1 << 20;
    z_stream z{};
    if (deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    Bytes out;
    auto run = [&](const std::uint8_t* data, std::size_t size, int flush) {
        Bytes produced;
        z.next_in = const_cast<std::uint8_t*>(data);
        z.avail_in = static_cast<uInt>(size);
        std::uint8_t buffer[65536];
        do {
            z.next_out = buffer;
            z.avail_out = sizeof buffer;
            deflate(&z, flush);
            produced.insert(produced.end(), buffer, buffer + (sizeof buffer - z.avail_out));
        } while (z.avail_out == 0 || z.avail_in != 0);
        return produced;
    };
    append(out, run(prefix.data(), prefix.size(), Z_FULL_FLUSH));
    const Bytes chunk(kChunk, fill);
    const std::uint64_t whole = count / kChunk;
    Bytes first, repeated;
    for (std::uint64_t i = 0; i < whole; ++i) {
        if (i < 2) {
            const Bytes encoded = run(chunk.data(), chunk.size(), Z_FULL_FLUSH);
            (i == 0 ? first : repeated) = encoded;
            append(out, encoded);
            if (i == 1 && first != repeated) throw std::runtime_error("flushed chunks differ");
        } else {
            append(out, repeated);
        }
    }
    const std::size_t rest = static_cast<std::size_t>(count % kChunk);
    append(out, run(chunk.data(), rest, Z_FINISH));
    deflateEnd(&z);
    return out;
}

inline Bytes deflate_bytes(const Bytes& data) {
    return deflate_repeated(data, 0, 0);
}

// CRC-32 of `prefix` followed by `count` bytes of `fill`, without touching them all.
inline std::uint32_t crc32_repeated(const Bytes& prefix, std::uint8_t fill, std::uint64_t count) {
    constexpr std::size_t kChunk = 1 << 20;
    uLong crc = crc32(0, prefix.data(), static_cast<uInt>(prefix.size()));
    const Bytes chunk(kChunk, fill);
    const uLong chunk_crc = crc32(0, chunk.data(), kChunk);
    for (std::uint64_t i = 0; i < count / kChunk; ++i)
        crc = crc32_combine(crc, chunk_crc, static_cast<z_off_t>(kChunk));
    const auto rest = static_cast<uInt>(count % kChunk);
    crc = crc32_combine(crc, crc32(0, chunk.data(), rest), static_cast<z_off_t>(rest));
    return static_cast<std::uint32_t>(crc);
}

// A gzip member around raw DEFLATE data with the trailer values given.
inline Bytes gzip_member(const Bytes& deflated, std::uint32_t crc, std::uint32_t length) {
    Bytes out = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 3};  // magic, deflate, no flags, Unix
    append(out, deflated);
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(crc >> (8 * i)));
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
    return out;
}

// An honest gzip stream of `data`.
inline Bytes gzip(const Bytes& data) {
    return gzip_member(deflate_bytes(data), crc32_repeated(data, 0, 0),
                       static_cast<std::uint32_t>(data.size()));
}

// ---------------------------------------------------------------------------------
// ZIP: the overlap bomb
// ---------------------------------------------------------------------------------

// The "overlapped components" zip bomb: one deflated member of `size` zero bytes, named
// by `records` central records ("bomb/000000.bin", ...) that all point at its local
// header. A reader that trusts the directory writes `records` x `size` bytes from a
// file of a few kilobytes plus about 70 bytes per record. From 65,535 records on the
// ZIP64 end records carry the count.
inline Bytes overlap_bomb(std::size_t records, std::uint64_t size) {
    const Bytes data = deflate_repeated({}, 0, size);
    const std::uint32_t crc = crc32_repeated({}, 0, size);
    const std::string local_name = "bomb.bin";
    Bytes out;
    const auto put_le = [&out](std::uint64_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    };
    // What a local header and a central record share: version 20, flags 0, deflate,
    // time, date, CRC, sizes, name and extra lengths.
    const auto put_common = [&](std::size_t name_size) {
        put_le(20, 2);
        put_le(0, 2);
        put_le(8, 2);
        put_le(0, 2);
        put_le(0x21, 2);
        put_le(crc, 4);
        put_le(data.size(), 4);
        put_le(size, 4);
        put_le(name_size, 2);
        put_le(0, 2);
    };
    // Local header: signature, the shared fields, name.
    put_le(0x04034B50, 4);
    put_common(local_name.size());
    out.insert(out.end(), local_name.begin(), local_name.end());
    append(out, data);
    const std::uint64_t directory_offset = out.size();
    for (std::size_t i = 0; i < records; ++i) {
        std::string name = std::to_string(i);
        name =
            "bomb/" + std::string(6 - std::min<std::size_t>(6, name.size()), '0') + name + ".bin";
        // Central record: signature, made by Unix 3.0, version 20, flags, deflate, time,
        // date, CRC, sizes, name/extra/comment lengths, disk, internal and external
        // attributes (regular file 0644), local header offset 0, name.
        put_le(0x02014B50, 4);
        put_le(0x031E, 2);
        put_common(name.size());
        put_le(0, 2);
        put_le(0, 2);
        put_le(0, 2);
        put_le(0x81A40000u, 4);
        put_le(0, 4);
        out.insert(out.end(), name.begin(), name.end());
    }
    const std::uint64_t directory_size = out.size() - directory_offset;
    const bool zip64 = records >= 0xFFFF;
    if (zip64) {
        const std::uint64_t zip64_end = out.size();
        // ZIP64 end record: signature, size of the rest, versions, disks, counts, size
        // and offset of the directory; then the locator pointing at it.
        put_le(0x06064B50, 4);
        put_le(44, 8);
        put_le(45, 2);
        put_le(45, 2);
        put_le(0, 4);
        put_le(0, 4);
        put_le(records, 8);
        put_le(records, 8);
        put_le(directory_size, 8);
        put_le(directory_offset, 8);
        put_le(0x07064B50, 4);
        put_le(0, 4);
        put_le(zip64_end, 8);
        put_le(1, 4);
    }
    // End record: signature, disks, counts, directory size and offset, no comment.
    put_le(0x06054B50, 4);
    put_le(0, 2);
    put_le(0, 2);
    put_le(zip64 ? 0xFFFF : records, 2);
    put_le(zip64 ? 0xFFFF : records, 2);
    put_le(directory_size, 4);
    put_le(directory_offset, 4);
    put_le(0, 2);
    return out;
}

// ---------------------------------------------------------------------------------
// A sandbox that can prove what a job changed
// ---------------------------------------------------------------------------------

// Every item under a folder, by relative path, links not followed: its kind, and for a
// file its content and modification time, for a link its target.
using TreeSnapshot = std::map<std::string, std::string>;

inline TreeSnapshot snapshot(const std::filesystem::path& root) {
    namespace fs = std::filesystem;
    TreeSnapshot tree;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        const fs::path& path = it->path();
        const std::string key = path.lexically_relative(root).generic_string();
        const fs::file_status status = fs::symlink_status(path);
        if (fs::is_symlink(status)) {
            tree[key] = "link -> " + fs::read_symlink(path).string();
        } else if (fs::is_directory(status)) {
            tree[key] = "folder";
        } else {
            const auto time = fs::last_write_time(path).time_since_epoch().count();
            tree[key] = "file @" + std::to_string(time) + ": " + read_file(path);
        }
    }
    return tree;
}

// The items of `after` that are not in `before` or differ from it.
inline std::vector<std::string> changes(const TreeSnapshot& before, const TreeSnapshot& after) {
    std::vector<std::string> changed;
    for (const auto& [path, what] : after) {
        const auto was = before.find(path);
        if (was == before.end())
            changed.push_back("new " + path);
        else if (was->second != what)
            changed.push_back("changed " + path);
    }
    for (const auto& [path, what] : before)
        if (!after.contains(path)) changed.push_back("removed " + path);
    return changed;
}

}  // namespace quarn::testing
