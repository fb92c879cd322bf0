// Fixtures for the format tests: archives built byte by byte in memory, memory-backed
// files and streams, and helpers that read a stream to its end.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/byte_reader.hpp"
#include "formats/crc32.hpp"
#include "platform/error.hpp"
#include "platform/file.hpp"

namespace quarn::formats::fixtures {

using Bytes = std::vector<std::uint8_t>;

// Codec tests run every stream through both backends and expect the same results.
inline constexpr CodecBackend kBackends[] = {CodecBackend::IsaL, CodecBackend::Zlib};

Bytes to_bytes(std::string_view text);
std::string to_string(const Bytes& bytes);
// `count` bytes of varied, mildly compressible content.
Bytes sample_data(std::size_t count, std::uint32_t seed = 1);

// A nameless in-memory file holding `bytes`.
platform::File memory_file(const Bytes& bytes);

// A stream over memory that hands out at most `chunk` bytes per read, so readers are
// exercised across every boundary.
class MemoryReader final : public ByteReader {
public:
    explicit MemoryReader(Bytes data, std::size_t chunk = SIZE_MAX)
        : m_data(std::move(data)), m_chunk(chunk) {}
    Result<std::size_t> read(std::span<std::uint8_t> buffer) override;

private:
    Bytes m_data;
    std::size_t m_chunk;
    std::size_t m_pos = 0;
};

// Everything the stream yields up to its end, read `chunk` bytes at a time.
Result<Bytes> read_all(ByteReader& reader, std::size_t chunk = 64 * 1024);

Bytes raw_deflate(const Bytes& data, int level = 6);

// One gzip member: header with optional fields, DEFLATE data, trailer.
struct GzipOptions {
    std::string name{};     // FNAME when not empty
    std::string comment{};  // FCOMMENT when not empty
    Bytes extra{};          // FEXTRA when not empty
    bool header_crc = false;
    std::uint8_t extra_flags = 0;  // added to FLG as is (reserved bits for tests)
};
Bytes gzip_member(const Bytes& data, const GzipOptions& options = {});

// A ZIP built record by record; every field can be bent for one test.
struct FixtureMember {
    std::string name{};
    Bytes content{};
    std::uint16_t method = 0;
    std::uint16_t flags = 0;
    std::optional<Bytes> payload{};  // stored bytes instead of the encoded content
    std::optional<std::uint32_t> crc{};
    std::optional<std::uint64_t> size{};  // declared uncompressed size
    std::optional<std::uint16_t> local_method{};
    Bytes central_extra{};
    std::uint16_t version_made_by = 0x031E;  // Unix, 3.0
    std::uint32_t external_attr = 0;
};
struct FixtureZip {
    std::vector<FixtureMember> members{};
    std::string comment{};
    Bytes prefix{};              // bytes in front of the first member
    bool adjust_offsets = true;  // whether recorded offsets count the prefix
    Bytes trailing{};            // bytes after the end record
    bool zip64_end = false;      // ZIP64 end record and locator; classic fields saturated
};
Bytes build_zip(const FixtureZip& zip);

// One TAR header block with a valid checksum; `patch` fields override the defaults.
struct TarFields {
    std::string name{};
    std::uint64_t size = 0;
    char type = '0';
    std::string link{};
    std::string prefix{};
    std::string magic = std::string("ustar\0", 6);
    std::string version = "00";
    std::optional<std::string> size_field{};  // raw size field bytes (12)
};
Bytes tar_header(const TarFields& fields);
// Header, data and padding of one entry.
Bytes tar_entry(const TarFields& fields, const Bytes& data);
// A pax record "<len> key=value\n".
std::string pax_record(std::string_view key, std::string_view value);
Bytes tar_end();  // two zero blocks

void append(Bytes& to, const Bytes& more);

// "name size sha256" per line for every file member in archive order, as Python's
// zipfile or tarfile reads the archive, and as our readers do (ZIP first, then TAR
// through gzip when the file starts with 1F 8B).
std::string python_listing(const std::filesystem::path& archive);
Result<std::string> quarn_listing(const std::filesystem::path& archive,
                                  CodecBackend backend = default_codec_backend());

}  // namespace quarn::formats::fixtures
