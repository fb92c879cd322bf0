// gzip streams (RFC 1952) over any byte stream, and the buffered file reader under them.
//
// A gzip file is one or more members, each a header, raw DEFLATE data and a trailer
// with the CRC-32 and the length (mod 2^32) of its data. Like gzip(1), the reader
// decodes every member in turn and yields their data as one stream, so a TAR.GZ made
// of several members (bgzip, `cat a.gz b.gz`, pigz --independent) reads completely.
// Each trailer is verified. After the last member, zero bytes (tape padding) are
// accepted as gzip accepts them; any other trailing bytes fail with an error of kind
// TrailingData, after every byte of the members has been delivered: they are not a
// gzip member, and only the reader of the contents can tell whether they may be
// ignored (a TAR that has already ended) or hide a damaged archive. Truncation
// anywhere, a damaged header and reserved flag bits fail too.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "formats/byte_reader.hpp"
#include "formats/crc32.hpp"
#include "formats/gzip_index.hpp"
#include "platform/error.hpp"
#include "platform/file.hpp"

namespace quarn::formats {

class Inflater;
class GzipSegments;

// What a reader of a gzip file does with an index of its first member (see gzip_index.hpp).
struct GzipIndexing {
    std::shared_ptr<GzipIndex> record;     // filled while the stream is read
    std::shared_ptr<const GzipIndex> use;  // an index of this file from an earlier read
    std::size_t workers = 0;               // threads that decode the indexed pieces
};

// The first two bytes of every gzip member.
inline constexpr std::array<std::uint8_t, 2> kGzipMagic = {0x1F, 0x8B};

// Sequential reads from an owned file through a 32 KiB buffer, from a start offset.
class BufferedFileReader final : public ByteReader {
public:
    explicit BufferedFileReader(platform::File file, std::uint64_t start = 0);
    Result<std::size_t> read(std::span<std::uint8_t> buffer) override;

private:
    platform::File m_file;
    std::uint64_t m_next;  // file offset of the next byte to load
    std::vector<std::uint8_t> m_buffer;
    std::size_t m_pos = 0;
    std::size_t m_size = 0;
};

class GzipReader final : public ByteReader {
public:
    // Parses the first member's header at once: a stream that does not start with a
    // valid gzip header fails here.
    static Result<std::unique_ptr<GzipReader>> open(std::unique_ptr<ByteReader> source,
                                                    CodecBackend backend = default_codec_backend());
    // A gzip file, optionally indexed while it is read, or read with an earlier index:
    // then the first member's data between the index's first and last checkpoints is
    // decoded by workers, piece by piece, and everything after the last checkpoint as
    // usual. The data, the CRC-32 and length checks and the errors are the same as
    // without an index; an index that does not fit the file fails as damaged data.
    static Result<std::unique_ptr<GzipReader>> open(platform::File file, GzipIndexing indexing,
                                                    CodecBackend backend = default_codec_backend());
    ~GzipReader() override;

    // The decompressed data of all members; the last read verifies the last trailer.
    Result<std::size_t> read(std::span<std::uint8_t> buffer) override;

    // Whether workers decode most of the data (an index is in use): reading ahead on
    // another thread would only add a copy.
    bool decodes_pieces() const { return m_segments != nullptr; }

    // Members whose trailer has been verified so far.
    std::uint64_t members_completed() const { return m_members_completed; }

private:
    GzipReader(std::unique_ptr<ByteReader> source, CodecBackend backend);

    Result<std::size_t> inflate_some(std::span<std::uint8_t> buffer);
    Result<std::size_t> read_piece(std::span<std::uint8_t> buffer);
    Status resume_at(const GzipCheckpoint& checkpoint);
    void record_checkpoint();
    std::uint64_t input_offset() const { return m_source_offset - (m_end - m_pos); }
    Status end_member();
    Result<bool> start_next_member();
    Status read_header();
    Result<std::uint8_t> next_byte();
    Result<bool> fill();
    void put_back(std::span<const std::uint8_t> bytes);

    std::unique_ptr<ByteReader> m_source;
    std::uint64_t m_source_offset = 0;  // bytes m_source has given
    std::shared_ptr<GzipIndex> m_recording;
    // While an index is in use: the file (for the rest after the last checkpoint), the
    // index, its pieces' decoder and what is left of the current piece.
    std::optional<platform::File> m_file;
    std::shared_ptr<const GzipIndex> m_index;
    std::unique_ptr<GzipSegments> m_segments;
    std::span<const std::uint8_t> m_piece;
    std::unique_ptr<Inflater> m_inflater;
    CodecBackend m_backend;
    std::vector<std::uint8_t> m_input;
    std::size_t m_pos = 0;
    std::size_t m_end = 0;
    bool m_source_ended = false;
    Crc32 m_crc;
    std::optional<Crc32> m_header_crc;  // running while a header is parsed (FHCRC)
    std::uint64_t m_member_size = 0;
    std::uint64_t m_members_completed = 0;
    bool m_ended = false;
    std::optional<Error> m_error;
};

}  // namespace quarn::formats
