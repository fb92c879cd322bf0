#include "formats/gzip_reader.hpp"

#include <algorithm>
#include <array>

#include "formats/byte_order.hpp"
#include "formats/gzip_segments.hpp"
#include "formats/inflate.hpp"

namespace quarn::formats {
namespace {

constexpr std::size_t kFileBufferSize = 32 * 1024;
constexpr std::size_t kInputChunk = 256 * 1024;
// Room in front of the input for bytes the decoder read ahead of a member's end.
constexpr std::size_t kHeadroom = 16;

constexpr std::uint8_t kMethodDeflate = 8;
constexpr std::uint8_t kFlagHeaderCrc = 0x02;
constexpr std::uint8_t kFlagExtra = 0x04;
constexpr std::uint8_t kFlagName = 0x08;
constexpr std::uint8_t kFlagComment = 0x10;
constexpr std::uint8_t kReservedFlags = 0xE0;

Error truncated() {
    return Error("gzip stream is truncated");
}
Error trailing_data() {
    return Error("gzip stream has trailing data that is not a gzip member",
                 ErrorKind::TrailingData);
}

}  // namespace

BufferedFileReader::BufferedFileReader(platform::File file, std::uint64_t start)
    : m_file(std::move(file)), m_next(start), m_buffer(kFileBufferSize) {}

Result<std::size_t> BufferedFileReader::read(std::span<std::uint8_t> buffer) {
    if (buffer.empty()) return 0;
    if (m_pos == m_size) {
        // A request at least as large as the buffer skips the copy.
        if (buffer.size() >= m_buffer.size()) {
            const std::size_t n = TRY(m_file.read_at(m_next, buffer));
            m_next += n;
            return n;
        }
        m_size = TRY(m_file.read_at(m_next, m_buffer));
        m_next += m_size;
        m_pos = 0;
        if (m_size == 0) return 0;
    }
    const std::size_t n = std::min(buffer.size(), m_size - m_pos);
    std::copy_n(m_buffer.begin() + static_cast<std::ptrdiff_t>(m_pos), n, buffer.begin());
    m_pos += n;
    return n;
}

GzipReader::GzipReader(std::unique_ptr<ByteReader> source, CodecBackend backend)
    : m_source(std::move(source)),
      m_inflater(Inflater::create(backend)),
      m_backend(backend),
      m_input(kHeadroom + kInputChunk),
      m_pos(kHeadroom),
      m_end(kHeadroom),
      m_crc(backend) {}

GzipReader::~GzipReader() = default;

Result<std::unique_ptr<GzipReader>> GzipReader::open(std::unique_ptr<ByteReader> source,
                                                     CodecBackend backend) {
    std::unique_ptr<GzipReader> reader(new GzipReader(std::move(source), backend));
    const bool any = TRY(reader->fill());
    if (!any) return fail("Not a gzip stream");
    TRY(reader->read_header());
    return reader;
}

Result<std::unique_ptr<GzipReader>> GzipReader::open(platform::File file, GzipIndexing indexing,
                                                     CodecBackend backend) {
    const std::shared_ptr<const GzipIndex>& index = indexing.use;
    std::optional<platform::File> copy;
    if (index) copy = TRY(file.duplicate());
    auto source = std::make_unique<BufferedFileReader>(std::move(file));
    std::unique_ptr<GzipReader> reader(new GzipReader(std::move(source), backend));
    reader->m_recording = std::move(indexing.record);
    const bool any = TRY(reader->fill());
    if (!any) return fail("Not a gzip stream");
    TRY(reader->read_header());
    // The pieces start where the first member's data starts, or the index is not this
    // file's: then the file is read as if there were none.
    if (index && index->checkpoints().size() >= 2 &&
        index->checkpoints().front().output_offset == 0 &&
        index->checkpoints().front().input_offset == reader->input_offset()) {
        reader->m_recording.reset();
        reader->m_file = std::move(copy);
        reader->m_index = index;
        reader->m_segments =
            GzipSegments::start(TRY(reader->m_file->duplicate()), index, indexing.workers);
    }
    return reader;
}

// Loads more input when all loaded input is used; false at the end of the source.
Result<bool> GzipReader::fill() {
    if (m_pos < m_end) return true;
    if (m_source_ended) return false;
    const std::size_t n = TRY(m_source->read({m_input.data() + kHeadroom, kInputChunk}));
    m_source_offset += n;
    m_pos = kHeadroom;
    m_end = kHeadroom + n;
    if (n == 0) m_source_ended = true;
    return n > 0;
}

void GzipReader::put_back(std::span<const std::uint8_t> bytes) {
    // The input is only refilled once used up, so m_pos is at least kHeadroom here.
    m_pos -= bytes.size();
    std::copy(bytes.begin(), bytes.end(), m_input.begin() + static_cast<std::ptrdiff_t>(m_pos));
}

Result<std::uint8_t> GzipReader::next_byte() {
    if (!TRY(fill())) return fail(truncated());
    const std::uint8_t byte = m_input[m_pos++];
    if (m_header_crc) m_header_crc->update({&byte, 1});
    return byte;
}

// Header: magic, method, flags, mtime (4), extra flags, OS; then the optional fields
// in flag order. FHCRC holds the low 16 bits of the CRC-32 of the header before it.
Status GzipReader::read_header() {
    const bool first = m_members_completed == 0;
    m_header_crc.emplace(m_backend);
    std::array<std::uint8_t, 10> fixed{};
    for (std::size_t i = 0; i < fixed.size(); ++i) {
        fixed[i] = TRY(next_byte());
        if (i < kGzipMagic.size() && fixed[i] != kGzipMagic[i])
            return fail(first ? Error("Not a gzip stream") : trailing_data());
    }
    if (fixed[2] != kMethodDeflate) return fail("Unsupported gzip compression method");
    const std::uint8_t flags = fixed[3];
    if ((flags & kReservedFlags) != 0) return fail("gzip header has reserved flags set");
    if ((flags & kFlagExtra) != 0) {
        const std::uint8_t low = TRY(next_byte());
        const std::uint8_t high = TRY(next_byte());
        for (auto n = static_cast<std::size_t>(low | (high << 8)); n > 0; --n)
            TRY(next_byte());
    }
    for (const std::uint8_t text_flag : {kFlagName, kFlagComment}) {
        if ((flags & text_flag) == 0) continue;
        while (TRY(next_byte()) != 0) {
        }
    }
    const std::uint32_t header_crc = m_header_crc->value();
    m_header_crc.reset();
    if ((flags & kFlagHeaderCrc) != 0) {
        const std::uint8_t low = TRY(next_byte());
        const std::uint8_t high = TRY(next_byte());
        if (static_cast<std::uint32_t>(low | (high << 8)) != (header_crc & 0xFFFF))
            return fail("gzip header checksum mismatch");
    }
    m_inflater->reset();
    m_crc = Crc32(m_backend);
    m_member_size = 0;
    if (m_recording && first) record_checkpoint();
    return {};
}

// Only the first member is indexed; a backend that cannot give its state gives no index.
void GzipReader::record_checkpoint() {
    if (!m_recording || m_members_completed > 0 || !m_recording->due(m_member_size)) return;
    if (!m_inflater->resumable()) {
        m_recording.reset();
        return;
    }
    if (auto state = m_inflater->snapshot())
        m_recording->add({input_offset(), m_member_size, std::move(state)});
}

// Hands out the next decoded piece's bytes; after the last piece, the stream goes on
// from the index's last checkpoint with this reader's own decoder.
Result<std::size_t> GzipReader::read_piece(std::span<std::uint8_t> buffer) {
    if (m_piece.empty()) {
        m_piece = TRY(m_segments->next());
        if (m_piece.empty()) {
            m_segments.reset();
            TRY(resume_at(m_index->checkpoints().back()));
            return 0;
        }
    }
    const std::size_t n = std::min(buffer.size(), m_piece.size());
    std::copy_n(m_piece.begin(), n, buffer.begin());
    m_piece = m_piece.subspan(n);
    m_crc.update(buffer.first(n));
    m_member_size += n;
    return n;
}

Status GzipReader::resume_at(const GzipCheckpoint& checkpoint) {
    if (m_member_size != checkpoint.output_offset) return fail("DEFLATE data is damaged");
    m_inflater = Inflater::resume(*checkpoint.state);
    m_source = std::make_unique<BufferedFileReader>(TRY(m_file->duplicate()),
                                                    checkpoint.input_offset);
    m_source_offset = checkpoint.input_offset;
    m_pos = kHeadroom;
    m_end = kHeadroom;
    m_source_ended = false;
    return {};
}

// Trailer: CRC-32 and ISIZE (the length modulo 2^32), little-endian.
Status GzipReader::end_member() {
    put_back(m_inflater->returned_input());
    std::array<std::uint8_t, 8> trailer{};
    for (std::uint8_t& byte : trailer)
        byte = TRY(next_byte());
    if (load_u32(trailer.data()) != m_crc.value()) return fail("gzip CRC-32 mismatch");
    if (load_u32(trailer.data() + 4) != static_cast<std::uint32_t>(m_member_size))
        return fail("gzip length mismatch");
    ++m_members_completed;
    return {};
}

// After a trailer: true when another member starts (its header is then parsed),
// false at the end of the stream or of zero padding.
Result<bool> GzipReader::start_next_member() {
    if (!TRY(fill())) return false;
    if (m_input[m_pos] == 0) {
        do {
            if (std::any_of(m_input.begin() + static_cast<std::ptrdiff_t>(m_pos),
                            m_input.begin() + static_cast<std::ptrdiff_t>(m_end),
                            [](std::uint8_t b) { return b != 0; }))
                return fail(trailing_data());
            m_pos = m_end;
        } while (TRY(fill()));
        return false;
    }
    // Anything else must be a complete member; read_header tells garbage (no magic)
    // from a cut-off header (a lone first magic byte at the end, as gzip sees it).
    TRY(read_header());
    return true;
}

Result<std::size_t> GzipReader::inflate_some(std::span<std::uint8_t> buffer) {
    for (;;) {
        TRY(fill());
        const std::span<const std::uint8_t> input(m_input.data() + m_pos, m_end - m_pos);
        auto step = m_inflater->inflate(input, buffer);
        if (!step) return fail(with_context(step.error(), "gzip data is damaged"));
        m_pos += step->consumed;
        m_crc.update(buffer.first(step->produced));
        m_member_size += step->produced;
        if (!step->finished) record_checkpoint();
        if (step->finished) {
            TRY(end_member());
            auto next = start_next_member();
            // The member is complete and verified: its last bytes come first, whatever
            // follows it (the error is reported by the next read).
            if (!next && step->produced > 0) {
                m_error = next.error();
                return step->produced;
            }
            if (!TRY(std::move(next))) m_ended = true;
        }
        if (step->produced > 0 || m_ended) return step->produced;
        if (step->finished) continue;
        if (m_pos == m_end && m_source_ended) return fail(truncated());
        if (step->consumed == 0 && !input.empty()) return fail("gzip data is damaged");
    }
}

Result<std::size_t> GzipReader::read(std::span<std::uint8_t> buffer) {
    if (m_error) return fail(*m_error);
    if (m_ended || buffer.empty()) return 0;
    if (m_segments) {
        auto n = read_piece(buffer);
        if (!n) m_error = n.error();
        if (!n || *n > 0 || m_segments) return n;
    }
    auto n = inflate_some(buffer);
    if (!n) m_error = n.error();
    return n;
}

}  // namespace quarn::formats
