/*
 * Turns a sequence of folders and files into ZIP archive bytes written in file order. A file's
 * data runs through a compressor into a counting sink and from there into the buffered output,
 * while a record of the member stays in memory. Completing a member patches its CRC-32 and sizes
 * into the header already written, and finishing the archive turns the kept records into the
 * central directory. The public methods that add to the archive pass through one guard, so the
 * first failed operation ends the writer's use. The encoder at the end prepares whole members
 * apart from this state, for a writer to add later.
 */
#include "formats/zip_writer.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "formats/byte_order.hpp"
#include "formats/compressor.hpp"
#include "formats/crc32.hpp"
#include "formats/unicode.hpp"
#include "formats/zip_metadata.hpp"
#include "formats/zip_records.hpp"

namespace quarn::formats {
namespace {

using platform::File;

// Also the size from which data bypasses the buffer, and the batch size for central records in
// finish().
constexpr std::size_t kOutputBufferSize = 1024 * 1024;
// Works out to 0x033F. The upper byte, 3, tells readers to take the upper half of the external
// attributes as a Unix mode, so it must agree with how external_attr is built.
constexpr std::uint16_t kVersionMadeBy = (zip::kHostUnix << 8) | 63;  // Unix, APPNOTE 6.3
constexpr std::uint16_t kVersionStored = 10;
constexpr std::uint16_t kVersionDeflateOrFolder = 20;
constexpr std::uint32_t kFolderMode = zip::kUnixDirectory | 0755;
// The largest size accepted for a member without the ZIP64 switch; the limit checks let exactly
// this value through.
constexpr std::uint64_t kMax32 = 0xFFFFFFFF;

// A value the 32-bit field cannot hold unambiguously: 0xFFFFFFFF itself means "see
// the ZIP64 field" to a reader.
bool needs_zip64(std::uint64_t value) {
    return value >= zip::kZip64Marker32;
}
// 0xFFFFFFFE is written as it is; 0xFFFFFFFF and anything above become the marker, and the caller
// must then supply the real value in a ZIP64 field.
std::uint32_t field32(std::uint64_t value) {
    return needs_zip64(value) ? zip::kZip64Marker32 : static_cast<std::uint32_t>(value);
}

// What the central directory needs to know about a written member.
struct Member {
    // Must stay unchanged once the local header is written: patch_member() uses its length to find
    // the ZIP64 field.
    std::string name;
    std::uint16_t version_needed = kVersionDeflateOrFolder;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint16_t dos_time = 0;
    std::uint16_t dos_date = 0;
    std::uint32_t crc32 = 0;
    std::uint64_t compressed_size = 0;
    std::uint64_t size = 0;
    std::uint32_t external_attr = 0;
    std::uint64_t header_offset = 0;
    // Fixes the local header's layout before the sizes are known, so it cannot be changed once the
    // member has begun.
    bool zip64_local = false;
    std::vector<std::uint8_t> timestamp;  // the 0x5455 field, or nothing
};

// Archive bytes in order, through one buffer; earlier bytes can be patched in place.
class Output final : public ByteSink {
public:
    explicit Output(File& file) : m_file(&file) { m_buffer.reserve(kOutputBufferSize); }

    Status write(std::span<const std::uint8_t> data) override {
        // With 1,000,000 bytes buffered, another 100,000 would pass 1,048,576, so the buffer goes
        // out first and the new data starts a fresh one.
        if (m_buffer.size() + data.size() > kOutputBufferSize) TRY(flush());
        // The buffer is empty here: had it held anything, data this large would have forced the
        // flush above. Writing directly at m_base therefore keeps the bytes in order.
        if (data.size() >= kOutputBufferSize) {
            TRY(m_file->write_at(m_base, data));
            m_base += data.size();
            return {};
        }
        m_buffer.insert(m_buffer.end(), data.begin(), data.end());
        return {};
    }

    Status flush() {
        if (m_buffer.empty()) return {};
        TRY(m_file->write_at(m_base, m_buffer));
        // The base moves only after the write succeeded, so that m_base and the buffer together
        // still describe the same archive bytes if it fails.
        m_base += m_buffer.size();
        m_buffer.clear();
        return {};
    }

    // Overwrites bytes already written at `offset`, in the file or still in the buffer.
    Status patch(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
        if (offset < m_base) {
            // A range may straddle the file and the buffer. With m_base 1000, patching 4 bytes at
            // offset 998 writes 2 to the file, then the other 2 to the start of the buffer.
            const auto in_file =
                static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), m_base - offset));
            TRY(m_file->write_at(offset, bytes.first(in_file)));
            offset += in_file;
            bytes = bytes.subspan(in_file);
        }
        // This overwrites and does not extend the buffer, so the range must end at or before
        // end().
        std::copy(bytes.begin(), bytes.end(),
                  m_buffer.begin() + static_cast<std::ptrdiff_t>(offset - m_base));
        return {};
    }

    std::uint64_t end() const { return m_base + m_buffer.size(); }

private:
    File* m_file;
    std::vector<std::uint8_t> m_buffer;
    std::uint64_t m_base = 0;  // file offset of the buffer's first byte
};

// Counts a member's compressed bytes on their way out and enforces the 32-bit limit.
class MemberSink final : public ByteSink {
public:
    MemberSink(Output& out, const Member& member) : m_out(out), m_member(member) {}
    Status write(std::span<const std::uint8_t> data) override {
        // Counted and checked before passing the data on, so the block that would cross the limit
        // is not written.
        m_written += data.size();
        if (!m_member.zip64_local && m_written > kMax32)
            return fail("ZIP member's compressed data exceeds 4 GiB without ZIP64: " +
                        m_member.name);
        return m_out.write(data);
    }
    std::uint64_t written() const { return m_written; }

private:
    Output& m_out;
    // Refers to an element of State::members, so the sink must be gone before another member is
    // appended, which may move the elements.
    const Member& m_member;
    std::uint64_t m_written = 0;
};

// Lays out the 30 fixed bytes, the name, the optional ZIP64 field and then the timestamp.
// patch_member() relies on this order and on the ZIP64 field coming straight after the name.
std::vector<std::uint8_t> local_header(const Member& m) {
    std::vector<std::uint8_t> h;
    put_u32(h, zip::kLocalHeaderSignature);
    put_u16(h, m.version_needed);
    put_u16(h, m.flags);
    put_u16(h, m.method);
    put_u16(h, m.dos_time);
    put_u16(h, m.dos_date);
    put_u32(h, 0);  // CRC-32, patched after the data
    // With ZIP64 both markers stay for good and the real sizes go into the extra field; otherwise
    // these zeros are patched.
    put_u32(h, m.zip64_local ? zip::kZip64Marker32 : 0);
    put_u32(h, m.zip64_local ? zip::kZip64Marker32 : 0);
    // The cast loses nothing, because begin_member() has refused names over 0xFFFF bytes.
    put_u16(h, static_cast<std::uint16_t>(m.name.size()));
    // The ZIP64 field takes 20 bytes: 2 for its id, 2 for its length and 16 for the two sizes.
    put_u16(h, static_cast<std::uint16_t>((m.zip64_local ? 20 : 0) + m.timestamp.size()));
    h.insert(h.end(), m.name.begin(), m.name.end());
    if (m.zip64_local) {
        put_u16(h, zip::kZip64ExtraId);
        put_u16(h, 16);
        put_u64(h, 0);  // uncompressed size, patched
        put_u64(h, 0);  // compressed size, patched
    }
    h.insert(h.end(), m.timestamp.begin(), m.timestamp.end());
    return h;
}

void put_central_record(std::vector<std::uint8_t>& out, const Member& m) {
    std::vector<std::uint8_t> extra;
    // The format fixes this order, and a value is present only if its 32-bit field holds the
    // marker. A 5 GiB file compressed to 1 GiB at offset 6 GiB gives two values, size and offset:
    // 16 bytes. The values decide, not zip64_local, so a small member with the switch on gets no
    // ZIP64 field here.
    for (const std::uint64_t value : {m.size, m.compressed_size, m.header_offset})
        if (needs_zip64(value)) put_u64(extra, value);
    if (!extra.empty()) {
        std::vector<std::uint8_t> field;
        put_u16(field, zip::kZip64ExtraId);
        put_u16(field, static_cast<std::uint16_t>(extra.size()));
        extra.insert(extra.begin(), field.begin(), field.end());
    }
    // Must be decided before the timestamp is appended; afterwards a timestamp alone would raise
    // the version to 4.5.
    const std::uint16_t version_needed = extra.empty() ? m.version_needed : zip::kVersionZip64;
    extra.insert(extra.end(), m.timestamp.begin(), m.timestamp.end());
    put_u32(out, zip::kCentralRecordSignature);
    put_u16(out, kVersionMadeBy);
    put_u16(out, version_needed);
    put_u16(out, m.flags);
    put_u16(out, m.method);
    put_u16(out, m.dos_time);
    put_u16(out, m.dos_date);
    put_u32(out, m.crc32);
    // field32() applies the same test as the loop above, which keeps the markers and the ZIP64
    // values in step.
    put_u32(out, field32(m.compressed_size));
    put_u32(out, field32(m.size));
    put_u16(out, static_cast<std::uint16_t>(m.name.size()));
    put_u16(out, static_cast<std::uint16_t>(extra.size()));
    put_u16(out, 0);  // comment length
    put_u16(out, 0);  // disk number start
    put_u16(out, 0);  // internal attributes
    put_u32(out, m.external_attr);
    put_u32(out, field32(m.header_offset));
    out.insert(out.end(), m.name.begin(), m.name.end());
    out.insert(out.end(), extra.begin(), extra.end());
}

}  // namespace

// Holds the whole archive state behind the public class. While in_file is true, compressor and
// sink are set and the sink refers to members.back(); operations that add a member call
// end_member() first to close that one.
struct ZipWriter::State {
    State(File& file, unsigned threads, std::optional<DeflateBackend> backend)
        : out(file), deflate_threads(threads), deflate_backend(backend) {}

    Output out;
    // The parallel encoder's threads, started with the first deflate member and kept
    // for the next ones; none when they could not be started (the plain encoder serves).
    unsigned deflate_threads;
    // Without a value, the preferred backend is looked up for the level at hand when workers are
    // started.
    std::optional<DeflateBackend> deflate_backend;
    std::shared_ptr<DeflateWorkers> workers;
    // Once set, it stays set and workers stays null, so a failed start is not tried again for
    // later members or other levels.
    bool workers_unavailable = false;
    // Kept in the order written until finish(), which emits the central records in that same
    // order.
    std::vector<Member> members;
    // While a file member is being written: its encoder, sink, CRC-32 and size so far.
    bool in_file = false;
    std::uint64_t file_size = 0;
    std::unique_ptr<Compressor> compressor;
    std::optional<MemberSink> sink;
    bool finished = false;
    bool failed = false;

    Status usable() const {
        if (failed) return fail("ZIP writer stopped after an earlier error");
        if (finished) return fail("ZIP archive is already finished");
        return {};
    }

    // Checks the name before any byte goes out. The UTF-8 flag must be set before the header is
    // built, and the offset taken before it is written, since the central record repeats both.
    Status begin_member(Member member) {
        if (member.name.empty()) return fail("ZIP member name is empty");
        if (member.name.size() > 0xFFFF) return fail("ZIP member name is too long: " + member.name);
        if (!is_ascii(member.name)) member.flags |= zip::kFlagUtf8;
        member.header_offset = out.end();
        TRY(out.write(local_header(member)));
        members.push_back(std::move(member));
        return {};
    }

    // Encodes the rest of the current member and patches CRC-32 and sizes into its
    // local header.
    Status end_member() {
        // Nothing is open after a folder, after a member encoded ahead or at the start, so callers
        // may call this unconditionally.
        if (!in_file) return {};
        // The encoder may still emit data while finishing, so the CRC-32 and the compressed count
        // are read only afterwards.
        TRY(compressor->finish(*sink));
        TRY(patch_member(compressor->crc32(), file_size, sink->written()));
        sink.reset();
        compressor.reset();
        in_file = false;
        return {};
    }

    // Records the last member's CRC-32 and sizes and patches them into its local header.
    Status patch_member(std::uint32_t crc32, std::uint64_t size, std::uint64_t compressed_size) {
        // Works on the last member, so it must run before another is added. Folders do not need
        // it: a zero CRC-32 and zero sizes are right for empty data.
        Member& m = members.back();
        m.crc32 = crc32;
        m.size = size;
        m.compressed_size = compressed_size;
        std::vector<std::uint8_t> fields;
        put_u32(fields, m.crc32);
        TRY(out.patch(m.header_offset + zip::local::kCrc, fields));
        fields.clear();
        if (m.zip64_local) {
            // The ZIP64 field puts the uncompressed size first, the classic fields the compressed
            // size. The extra 4 skips the field's id and length: for the name "a.txt" the sizes
            // start 30 + 5 + 4 = 39 bytes into the header.
            put_u64(fields, m.size);
            put_u64(fields, m.compressed_size);
            TRY(out.patch(m.header_offset + zip::kLocalHeaderSize + m.name.size() + 4, fields));
        } else {
            // Neither cast can truncate: without ZIP64, the checks on input size and in MemberSink
            // hold both values to 0xFFFFFFFF.
            put_u32(fields, static_cast<std::uint32_t>(m.compressed_size));
            put_u32(fields, static_cast<std::uint32_t>(m.size));
            TRY(out.patch(m.header_offset + zip::local::kCompressedSize, fields));
        }
        return {};
    }

    Status start_file(std::string_view name, const ZipEntryOptions& options) {
        // Closing the previous member also releases its compressor and sink, before the workers
        // may be replaced and before the member list grows.
        TRY(end_member());
        if (options.method == zip::kMethodDeflate)
            compressor = TRY(deflate_compressor(options.level));
        else if (options.method == zip::kMethodStored)
            compressor = make_store_compressor();
        else
            return fail("ZIP writer supports only the stored and deflate methods");
        TRY(begin_member(file_member(name, options)));
        in_file = true;
        file_size = 0;
        // Created after begin_member(), because it refers to the element that call has just
        // appended.
        sink.emplace(out, members.back());
        return {};
    }

    Status add_encoded_file(std::string_view name, const ZipEntryOptions& options,
                            const EncodedMember& encoded) {
        // in_file stays false throughout, so write() is refused until start_file() opens another
        // member.
        TRY(end_member());
        if (options.method != zip::kMethodDeflate && options.method != zip::kMethodStored)
            return fail("ZIP writer supports only the stored and deflate methods");
        if (!options.zip64 && encoded.size > kMax32)
            return fail("ZIP member exceeds 4 GiB without ZIP64: " + std::string(name));
        TRY(begin_member(file_member(name, options)));
        MemberSink member_sink(out, members.back());
        TRY(member_sink.write(encoded.data));
        return patch_member(encoded.crc32, encoded.size, member_sink.written());
    }

    static Member file_member(std::string_view name, const ZipEntryOptions& options) {
        Member m;
        m.name = std::string(name);
        m.method = options.method;
        m.zip64_local = options.zip64;
        // The ZIP64 switch outranks the method: a stored member needs 4.5 with it and 1.0 without;
        // plain deflate needs 2.0.
        m.version_needed = options.zip64                     ? zip::kVersionZip64
                           : m.method == zip::kMethodDeflate ? kVersionDeflateOrFolder
                                                             : kVersionStored;
        m.dos_time = options.dos_time;
        m.dos_date = options.dos_date;
        // The default mode 0100644 is 0x81A4 and becomes 0x81A40000.
        m.external_attr = options.unix_mode << 16;
        m.timestamp = timestamp_of(options);
        return m;
    }

    Result<std::unique_ptr<Compressor>> deflate_compressor(int level) {
        // One thread too goes through the block encoder, so the bytes of an archive do
        // not depend on how many threads made it.
        if (level < 0 || level > 9) return make_deflate_compressor(level);
        // Workers serve one level, so a member at a different level replaces them, while members
        // at the same level share them.
        if ((!workers || deflate_workers_level(*workers) != level) && !workers_unavailable) {
            workers.reset();
            // A failed start is not reported as an error; the member goes to the plain encoder
            // instead.
            auto started = make_deflate_workers(
                level, deflate_threads, deflate_backend.value_or(preferred_deflate_backend(level)));
            if (started)
                workers = std::move(*started);
            else
                workers_unavailable = true;
        }
        if (!workers) return make_deflate_compressor(level);
        return make_parallel_deflate_compressor(workers);
    }

    static std::vector<std::uint8_t> timestamp_of(const ZipEntryOptions& options) {
        if (!options.extended_time) return {};
        // If no field can be made for the time, the member is written without one and the
        // operation goes on.
        return zip::extended_timestamp_field(*options.extended_time).value_or(std::vector<std::uint8_t>{});
    }

    Status add_folder(std::string_view name, const ZipEntryOptions* options) {
        TRY(end_member());
        // Checked here as well as in begin_member(), because back() needs a character and the
        // added '/' would hide an empty name from the later check.
        if (name.empty()) return fail("ZIP member name is empty");
        Member m;
        m.name = std::string(name);
        if (m.name.back() != '/') m.name += '/';
        m.method = zip::kMethodStored;
        m.version_needed = kVersionDeflateOrFolder;
        m.dos_date = zip::kDosDate1980;
        m.external_attr = kFolderMode << 16;
        if (options != nullptr) {
            m.dos_date = options->dos_date;
            m.dos_time = options->dos_time;
            // The mask drops the caller's type bits and keeps the permissions with setuid, setgid
            // and sticky: 0100750 becomes 0040750, stored as 0x41E80000.
            m.external_attr = (zip::kUnixDirectory | (options->unix_mode & 07777)) << 16;
            m.timestamp = timestamp_of(*options);
        }
        return begin_member(std::move(m));
    }

    Status write(std::span<const std::uint8_t> data) {
        if (!in_file) return fail("No ZIP member is open for writing");
        const Member& m = members.back();
        // Written as a subtraction, which cannot wrap because file_size has not passed kMax32
        // without ZIP64. At 0xFFFFFFF0 bytes, 15 more are accepted and 16 are refused.
        if (!m.zip64_local && data.size() > kMax32 - file_size)
            return fail("ZIP member exceeds 4 GiB without ZIP64: " + m.name);
        file_size += data.size();
        return compressor->write(data, *sink);
    }

    Status finish() {
        TRY(end_member());
        // Taken after the last member is complete, since its final compressed bytes precede the
        // directory.
        const std::uint64_t directory_offset = out.end();
        std::vector<std::uint8_t> records;
        for (const Member& m : members) {
            put_central_record(records, m);
            // Sending records out in batches keeps this buffer near 1 MiB however many members
            // there are.
            if (records.size() >= kOutputBufferSize) {
                TRY(out.write(records));
                records.clear();
            }
        }
        TRY(out.write(records));
        // Must be computed before the end records are written, as they are not part of the
        // directory.
        const std::uint64_t directory_size = out.end() - directory_offset;
        records.clear();
        zip::append_end_records(
            records, {members.size(), directory_offset, directory_size, kVersionMadeBy, {}});
        TRY(out.write(records));
        TRY(out.flush());
        finished = true;
        return {};
    }

    // Runs one public operation; after a failure the writer refuses further work.
    template <typename F>
    Status guarded(F&& operation) {
        // A refusal here returns at once and leaves failed as it was. An error from the operation
        // itself, even writing with no member open, sets it for good.
        TRY(usable());
        auto status = operation();
        if (!status) failed = true;
        return status;
    }
};

// State stays at one heap address when the writer is moved, which keeps the sink's references to
// the output and the member valid.
ZipWriter::ZipWriter(std::unique_ptr<State> state) : m_state(std::move(state)) {}
// Defined here, where State is complete, as unique_ptr requires. Destruction does not call
// finish(): without that call there is no central directory, and bytes still buffered are lost.
ZipWriter::~ZipWriter() = default;
ZipWriter::ZipWriter(ZipWriter&&) noexcept = default;
ZipWriter& ZipWriter::operator=(ZipWriter&&) noexcept = default;

Result<ZipWriter> ZipWriter::create(File& file, unsigned deflate_threads,
                                    std::optional<DeflateBackend> backend) {
    if (!file.is_open()) return fail("ZIP writer needs an open file");
    return ZipWriter(std::make_unique<State>(file, deflate_threads, backend));
}

Status ZipWriter::add_folder(std::string_view name) {
    return m_state->guarded([&] { return m_state->add_folder(name, nullptr); });
}

Status ZipWriter::add_folder(std::string_view name, const ZipEntryOptions& options) {
    return m_state->guarded([&] { return m_state->add_folder(name, &options); });
}

Status ZipWriter::start_file(std::string_view name, const ZipEntryOptions& options) {
    return m_state->guarded([&] { return m_state->start_file(name, options); });
}

Status ZipWriter::write(std::span<const std::uint8_t> data) {
    return m_state->guarded([&] { return m_state->write(data); });
}

Status ZipWriter::add_encoded_file(std::string_view name, const ZipEntryOptions& options,
                                   const EncodedMember& member) {
    return m_state->guarded([&] { return m_state->add_encoded_file(name, options, member); });
}

Status ZipWriter::finish() {
    return m_state->guarded([&] { return m_state->finish(); });
}

Result<MemberEncoder> MemberEncoder::create(const ZipEntryOptions& options,
                                            std::optional<DeflateBackend> backend) {
    // An encoder without a deflate part is what marks stored members for limit() and encode().
    if (options.method == zip::kMethodStored) return MemberEncoder(std::nullopt);
    if (options.method != zip::kMethodDeflate)
        return fail("ZIP writer supports only the stored and deflate methods");
    // The backend and block length the writer's parallel encoder uses at this level.
    return MemberEncoder(TRY(WholeMemberEncoder::create(
        options.level, backend.value_or(preferred_deflate_backend(options.level)))));
}

std::size_t MemberEncoder::limit() const {
    // Stored members are copied whole; the same bound keeps what is held per member small.
    return m_deflate ? m_deflate->limit() : kLibdeflateBlock;
}

Status MemberEncoder::encode(std::vector<std::uint8_t>& data, EncodedMember& out) {
    if (m_deflate) return m_deflate->encode(data, out);
    // The CRC-32 and size must be taken before the swap, which hands the input's storage to `out`
    // without copying and leaves the old contents of out.data in `data`.
    out.crc32 = crc32_update(0, data);
    out.size = data.size();
    out.data.swap(data);
    return {};
}

std::uint64_t ZipWriter::bytes_written() const {
    // Not guarded, so it also answers after finish() or a failure. Input the encoder has not yet
    // passed on is not counted.
    return m_state->out.end();
}

}  // namespace quarn::formats
