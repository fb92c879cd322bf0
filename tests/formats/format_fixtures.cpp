/*
 * Builds gzip, ZIP and TAR input in memory for the format tests and reads archives back as text
 * listings. The builders append to byte vectors and do not validate their options, so a test can
 * ask for a malformed archive as easily as a valid one. Finished bytes reach the readers as an
 * anonymous file through memory_file or as a stream through MemoryReader, and read_all collects
 * what a stream yields. python_listing and quarn_listing print the same line format, so their
 * results can be compared as strings.
 */
#include "formats/format_fixtures.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include <gtest/gtest.h>

#include "formats/byte_order.hpp"
#include "formats/gzip_reader.hpp"
#include "formats/sha256.hpp"
#include "formats/tar_reader.hpp"
#include "formats/zip_reader.hpp"
#include "support/temp_dir.hpp"

namespace quarn::formats::fixtures {

Bytes to_bytes(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

std::string to_string(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

Bytes sample_data(std::size_t count, std::uint32_t seed) {
    Bytes data(count);
    std::uint32_t state = seed * 2654435761u + 1;
    for (std::size_t i = 0; i < count; ++i) {
        // The arithmetic wraps modulo 2^32, so equal count and seed give equal bytes on every run.
        // The top four bits choose the kind: values 0 to 2 of 16 give a noise byte, the rest a
        // letter that advances every 7 bytes. At i = 14 with top bits 01 it is 'a' + (2 + 1) % 26
        // = 'd'.
        state = state * 1103515245u + 12345u;
        // Mostly text-like runs with some noise, so deflate has work to do.
        data[i] = (state >> 28) < 3 ? static_cast<std::uint8_t>(state >> 16)
                                    : static_cast<std::uint8_t>('a' + (i / 7 + (state >> 30)) % 26);
    }
    return data;
}

platform::File memory_file(const Bytes& bytes) {
    auto file = platform::File::create_anonymous();
    if (!file) throw std::runtime_error(file.error().to_string());
    if (auto written = file->write_at(0, bytes); !written)
        throw std::runtime_error(written.error().to_string());
    return std::move(*file);
}

Result<std::size_t> MemoryReader::read(std::span<std::uint8_t> buffer) {
    // Takes the smallest of three limits: the caller's room, the chunk size and the bytes left. At
    // the end the last one is 0, which read_all takes as the end of the stream; a chunk of 0 would
    // look the same from the start.
    const std::size_t n = std::min({buffer.size(), m_chunk, m_data.size() - m_pos});
    std::copy_n(m_data.begin() + static_cast<std::ptrdiff_t>(m_pos), n, buffer.begin());
    m_pos += n;
    return n;
}

Result<Bytes> read_all(ByteReader& reader, std::size_t chunk) {
    Bytes all;
    Bytes buffer(chunk);
    for (;;) {
        const std::size_t n = TRY(reader.read(buffer));
        if (n == 0) return all;
        all.insert(all.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
    }
}

Bytes raw_deflate(const Bytes& data, int level) {
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // deflateBound is the worst case for these settings, so one deflate call with Z_FINISH can
    // write the whole stream; total_out then gives the length to keep.
    Bytes out(deflateBound(&z, static_cast<uLong>(data.size())) + 16);
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

void append(Bytes& to, const Bytes& more) {
    to.insert(to.end(), more.begin(), more.end());
}

Bytes gzip_member(const Bytes& data, const GzipOptions& options) {
    Bytes out = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 3};
    std::uint8_t flags = options.extra_flags;
    if (options.header_crc) flags |= 0x02;
    if (!options.extra.empty()) flags |= 0x04;
    if (!options.name.empty()) flags |= 0x08;
    if (!options.comment.empty()) flags |= 0x10;
    out[3] = flags;
    // RFC 1952 fixes the order of the optional fields: extra, name, comment, header CRC. A reader
    // finds each by walking past the ones before, so these steps cannot trade places.
    if (!options.extra.empty()) {
        put_u16(out, static_cast<std::uint16_t>(options.extra.size()));
        append(out, options.extra);
    }
    for (const std::string* text : {&options.name, &options.comment}) {
        if (text->empty()) continue;
        out.insert(out.end(), text->begin(), text->end());
        out.push_back(0);
    }
    // Covers every header byte written so far, flags included, so it must stay after the fields
    // and before the data. The format keeps the low 16 bits.
    if (options.header_crc) put_u16(out, static_cast<std::uint16_t>(crc32_update(0, out) & 0xFFFF));
    append(out, raw_deflate(data));
    put_u32(out, crc32_update(0, data));
    put_u32(out, static_cast<std::uint32_t>(data.size()));
    return out;
}

Bytes build_zip(const FixtureZip& zip) {
    Bytes out = zip.prefix;
    Bytes directory;
    // Without adjustment the offsets are those of the archive before the prefix was put in front.
    // With a 100-byte prefix the first member is recorded at 100 when adjusted and at 0 when not.
    const std::uint64_t base = zip.adjust_offsets ? 0 : zip.prefix.size();
    for (const FixtureMember& m : zip.members) {
        // An explicit payload replaces the stored bytes and sets the compressed size, but CRC and
        // uncompressed size still come from content unless the test sets them too.
        const Bytes payload =
            m.payload ? *m.payload : (m.method == 8 ? raw_deflate(m.content) : m.content);
        const std::uint32_t crc = m.crc ? *m.crc : crc32_update(0, m.content);
        const auto size = static_cast<std::uint32_t>(m.size ? *m.size : m.content.size());
        const auto offset = static_cast<std::uint32_t>(out.size() - base);
        // Local header: signature, version 20, flags, method, time, date, CRC, sizes,
        // name length, no extra field, name.
        put_u32(out, 0x04034B50);
        put_u16(out, 20);
        put_u16(out, m.flags);
        put_u16(out, m.local_method ? *m.local_method : m.method);
        put_u16(out, 0);
        put_u16(out, 0x21);
        put_u32(out, crc);
        put_u32(out, static_cast<std::uint32_t>(payload.size()));
        put_u32(out, size);
        put_u16(out, static_cast<std::uint16_t>(m.name.size()));
        put_u16(out, 0);
        out.insert(out.end(), m.name.begin(), m.name.end());
        append(out, payload);
        // Central record: the same fields plus version made by, extra field, external
        // attributes and the local header offset.
        put_u32(directory, 0x02014B50);
        put_u16(directory, m.version_made_by);
        put_u16(directory, 20);
        put_u16(directory, m.flags);
        put_u16(directory, m.method);
        put_u16(directory, 0);
        put_u16(directory, 0x21);
        put_u32(directory, crc);
        put_u32(directory, static_cast<std::uint32_t>(payload.size()));
        put_u32(directory, size);
        put_u16(directory, static_cast<std::uint16_t>(m.name.size()));
        put_u16(directory, static_cast<std::uint16_t>(m.central_extra.size()));
        put_u16(directory, 0);
        put_u16(directory, 0);
        put_u16(directory, 0);
        put_u32(directory, m.external_attr);
        put_u32(directory, offset);
        directory.insert(directory.end(), m.name.begin(), m.name.end());
        append(directory, m.central_extra);
    }
    // Central records were collected apart because they follow all members; out.size() is now
    // where they will start.
    const auto directory_offset = static_cast<std::uint32_t>(out.size() - base);
    append(out, directory);
    put_u32(out, 0x06054B50);
    put_u16(out, 0);
    put_u16(out, 0);
    put_u16(out, static_cast<std::uint16_t>(zip.members.size()));
    put_u16(out, static_cast<std::uint16_t>(zip.members.size()));
    put_u32(out, static_cast<std::uint32_t>(directory.size()));
    put_u32(out, directory_offset);
    put_u16(out, static_cast<std::uint16_t>(zip.comment.size()));
    out.insert(out.end(), zip.comment.begin(), zip.comment.end());
    append(out, zip.trailing);
    return out;
}

Bytes tar_header(const TarFields& f) {
    Bytes block(512, 0);
    const auto put = [&](std::size_t offset, std::string_view text) {
        std::copy(text.begin(), text.end(), block.begin() + static_cast<std::ptrdiff_t>(offset));
    };
    put(0, f.name.substr(0, 100));
    put(100, "0000644");
    put(108, "0001750");
    put(116, "0001750");
    if (f.size_field) {
        put(124, *f.size_field);
    } else {
        char size[13];
        std::snprintf(size, sizeof size, "%011llo", static_cast<unsigned long long>(f.size));
        put(124, size);
    }
    put(136, "14712345670");
    block[156] = static_cast<std::uint8_t>(f.type);
    put(157, f.link.substr(0, 100));
    put(257, f.magic);
    put(263, f.version);
    put(345, f.prefix.substr(0, 155));
    // The checksum is the sum of all 512 bytes with its own field read as eight spaces, so it
    // comes after every other field is set. A block of zeros alone would sum to 8 * 32 = 256,
    // written as 000400.
    std::fill(block.begin() + 148, block.begin() + 156, ' ');
    unsigned sum = 0;
    for (const std::uint8_t b : block)
        sum += b;
    char checksum[8];
    std::snprintf(checksum, sizeof checksum, "%06o", sum);
    put(148, std::string_view(checksum, 7));  // six digits, NUL, and the space stays
    return block;
}

Bytes tar_entry(const TarFields& fields, const Bytes& data) {
    Bytes out = tar_header(fields);
    append(out, data);
    // Pads to a whole block; the outer % 512 keeps data that already ends on a boundary from
    // gaining one more. 7 bytes get 505 zeros, 512 bytes get none. The size in the header comes
    // from fields, not from data.
    out.resize(out.size() + (512 - data.size() % 512) % 512, 0);
    return out;
}

std::string pax_record(std::string_view key, std::string_view value) {
    const std::size_t body = key.size() + value.size() + 3;  // ' ', '=', '\n'
    std::size_t length = body + 1;
    // The length counts its own digits, so it is searched upwards until it agrees. For path=x the
    // body is 8 and 9 fits at once; for path=xy the body is 9, 10 would need 2 + 9 = 11, and 11
    // fits.
    while (std::to_string(length).size() + body != length)
        ++length;
    return std::to_string(length) + " " + std::string(key) + "=" + std::string(value) + "\n";
}

Bytes tar_end() {
    return Bytes(1024, 0);
}

std::string python_listing(const std::filesystem::path& archive) {
    static const char* script = R"(
import hashlib, sys, tarfile, zipfile
path = sys.argv[1]
if zipfile.is_zipfile(path):
    z = zipfile.ZipFile(path)
    for i in z.infolist():
        if not i.is_dir():
            print(i.filename, i.file_size, hashlib.sha256(z.read(i)).hexdigest())
else:
    t = tarfile.open(path)
    for m in t:
        if m.isfile():
            print(m.name, m.size, hashlib.sha256(t.extractfile(m).read()).hexdigest())
)";
    const auto result =
        quarn::testing::run_command("python3 -c " + quarn::testing::shell_quote(script) + " " +
                                    quarn::testing::shell_quote(archive.string()));
    EXPECT_EQ(result.status, 0) << archive;
    return result.output;
}

Result<std::string> quarn_listing(const std::filesystem::path& archive, CodecBackend backend) {
    std::string text;
    auto file = TRY(platform::File::open_read(archive));
    std::uint8_t magic[2] = {};
    const std::size_t n = TRY(file.read_at(0, magic));
    // The duplicate gives ZipReader a file of its own while the original stays for the TAR path.
    // Failing to open as ZIP is no error here: whatever the reason, the file is tried as TAR next.
    if (auto zip = ZipReader::open(TRY(file.duplicate()))) {
        for (std::size_t i = 0; i < zip->members().size(); ++i) {
            const ZipMemberInfo& m = zip->members()[i];
            if (m.is_dir()) continue;
            auto member = TRY(zip->open_member(i, backend));
            const auto data = TRY(read_all(*member));
            text += m.name + " " + std::to_string(m.size) + " " + sha256_hex(data) + "\n";
        }
        return text;
    }
    std::unique_ptr<ByteReader> stream = std::make_unique<BufferedFileReader>(std::move(file));
    if (n == 2 && magic[0] == 0x1F && magic[1] == 0x8B)
        stream = TRY(GzipReader::open(std::move(stream), backend));
    TarReader tar(*stream);
    while (auto header = TRY(tar.next())) {
        if (header->type_flag != '0' && header->type_flag != '\0') continue;
        const auto data = TRY(read_all(tar.data()));
        text += header->path + " " + std::to_string(header->size) + " " + sha256_hex(data) + "\n";
    }
    TRY(tar.drain());
    return text;
}

}  // namespace quarn::formats::fixtures
