#include "formats/quoted_name.hpp"
#include "formats/zip_reader.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include "formats/byte_order.hpp"
#include "formats/inflate.hpp"
#include "formats/read_ahead.hpp"
#include "formats/read_exact.hpp"
#include "formats/zip_end_record.hpp"
#include "formats/zip_metadata.hpp"
#include "formats/zip_names.hpp"
#include "formats/zip_records.hpp"

namespace quarn::formats {
namespace {

using platform::File;

// The end record is at most this far from the end of the file (or its comment is).
constexpr std::size_t kTailWindow = zip::kMaxCommentLength + zip::kEndRecordSize;
// Compressed input is read this much at a time (less for a smaller member, so a small
// member costs a small buffer).
constexpr std::size_t kMemberInputChunk = 256 * 1024;
// Members at least this large are decoded ahead on a thread of their own; below it
// starting the thread would cost more than the overlap gains.
constexpr std::uint64_t kReadAheadMinimum = 2 * 1024 * 1024;
// Directory entries allocated ahead; beyond that the list grows with records read.
constexpr std::size_t kMaxReservedMembers = 65536;

constexpr std::string_view kTruncated = "ZIP archive is truncated";

Result<bool> has_signature(const File& file, std::uint64_t offset, std::uint32_t signature) {
    std::array<std::uint8_t, 4> bytes{};
    const std::size_t n = TRY(file.read_at(offset, bytes));
    return n == bytes.size() && load_u32(bytes.data()) == signature;
}

// ---- End records -----------------------------------------------------------------

using EndRecord = zip::FoundEndRecord;

constexpr std::string_view kAmbiguous = "ZIP archive is damaged or ambiguous: ";

// A ZIP64 end record and where it starts in the file.
struct Zip64End : zip::Zip64EndRecord {
    std::uint64_t position = 0;
};

// The ZIP64 end record a locator in front of the end record points to. It is looked
// for at the recorded offset and, for archives with an unadjusted prefix, right in
// front of the locator. None when there is no locator or no valid record.
Result<std::optional<Zip64End>> find_zip64_end(const File& file, const EndRecord& end) {
    if (end.position < zip::kZip64LocatorSize) return std::nullopt;
    const std::uint64_t locator_position = end.position - zip::kZip64LocatorSize;
    const zip::Zip64Locator locator = zip::decode_zip64_locator(
        TRY(read_exact_at(file, locator_position, zip::kZip64LocatorSize, kTruncated)));
    if (locator.signature != zip::kZip64LocatorSignature) return std::nullopt;
    if (locator.disk != 0 || locator.total_disks > 1)
        return fail("Split (multi-disk) ZIP archives are not supported");

    std::vector<std::uint64_t> places = {locator.record_offset};
    if (locator_position >= zip::kZip64EndRecordSize)
        places.push_back(locator_position - zip::kZip64EndRecordSize);
    for (const std::uint64_t place : places) {
        if (place > locator_position || locator_position - place < zip::kZip64EndRecordSize)
            continue;
        Zip64End z;
        static_cast<zip::Zip64EndRecord&>(z) = zip::decode_zip64_end_record(
            TRY(read_exact_at(file, place, zip::kZip64EndRecordSize, kTruncated)));
        z.position = place;
        // The record (12 bytes of signature and length, then the rest) must end at or
        // before the locator.
        if (z.signature != zip::kZip64EndRecordSignature ||
            z.remaining_size < zip::kZip64EndRecordMinRemaining ||
            z.remaining_size > locator_position - place - 12)
            continue;
        return z;
    }
    return std::nullopt;
}

// Where the central directory is and how many records it holds.
struct DirectoryPlace {
    std::uint64_t start = 0;  // in the file
    std::uint64_t size = 0;
    std::uint64_t entries = 0;
    std::uint64_t shift = 0;  // added to every recorded offset
    std::uint64_t end_record = 0;
};

// Finds the directory an end record describes, compensating an unadjusted prefix the
// way unzip does: the directory normally ends where the (ZIP64) end record begins, so
// if it is found there rather than at its recorded offset, everything is shifted.
Result<DirectoryPlace> place_directory(const File& file, const EndRecord& end) {
    DirectoryPlace place;
    place.end_record = end.position;
    std::uint64_t directory_offset = end.directory_offset;
    std::uint64_t directory_end = end.position;
    const auto zip64 = TRY(find_zip64_end(file, end));
    if (zip64) {
        if (zip64->disk != 0 || zip64->directory_disk != 0 ||
            zip64->entries_on_disk != zip64->entries)
            return fail("Split (multi-disk) ZIP archives are not supported");
        // Classic values are markers or the same values: readers that take one record or
        // the other must not see two different directories.
        if (end.entries != zip::kZip64Marker16 && end.entries != zip64->entries)
            return fail(std::string(kAmbiguous) +
                        "its end record and ZIP64 end record disagree on the entry count");
        if (end.directory_size != zip::kZip64Marker32 &&
            end.directory_size != zip64->directory_size)
            return fail(std::string(kAmbiguous) +
                        "its end record and ZIP64 end record disagree on the directory size");
        if (end.directory_offset != zip::kZip64Marker32 &&
            end.directory_offset != zip64->directory_offset)
            return fail(std::string(kAmbiguous) +
                        "its end record and ZIP64 end record disagree on the directory position");
        place.entries = zip64->entries;
        place.size = zip64->directory_size;
        directory_offset = zip64->directory_offset;
        directory_end = zip64->position;
    } else {
        if (end.saturated() && end.position >= zip::kZip64LocatorSize &&
            TRY(has_signature(file, end.position - zip::kZip64LocatorSize,
                              zip::kZip64LocatorSignature)))
            return fail("ZIP64 end of central directory record is missing or damaged");
        if (end.disk != 0 || end.directory_disk != 0 || end.entries_on_disk != end.entries)
            return fail("Split (multi-disk) ZIP archives are not supported");
        place.entries = end.entries;
        place.size = end.directory_size;
    }
    if (place.size > directory_end) return fail("ZIP central directory lies outside the file");
    if (place.entries > place.size / zip::kCentralRecordSize)
        return fail("ZIP entry count exceeds the central directory size");

    const std::uint64_t expected_start = directory_end - place.size;
    if (expected_start == directory_offset || place.entries == 0) {
        place.start = expected_start;
        place.shift = expected_start > directory_offset ? expected_start - directory_offset : 0;
        return place;
    }
    if (expected_start > directory_offset &&
        TRY(has_signature(file, expected_start, zip::kCentralRecordSignature))) {
        place.start = expected_start;
        place.shift = expected_start - directory_offset;
        return place;
    }
    // Unreferenced bytes between the directory and the end record: some readers take
    // them for part of the directory, others skip them or refuse.
    if (directory_offset < expected_start &&
        TRY(has_signature(file, directory_offset, zip::kCentralRecordSignature)))
        return fail(std::string(kAmbiguous) +
                    "bytes lie between its central directory and its end record");
    return fail("ZIP central directory not found");
}

// ---- Central directory -------------------------------------------------------------

// Replaces 32-bit values that hold the ZIP64 marker by the 8-byte values of the ZIP64
// field, in APPNOTE order. A marker without a value stays as it is, as in unzip and
// Python's zipfile.
void apply_zip64(ZipMemberInfo& m, std::span<const std::uint8_t> extra) {
    const auto field = find_zip_extra(extra, zip::kZip64ExtraId);
    if (!field) return;
    ByteCursor cursor(*field);
    for (std::uint64_t* value : {&m.size, &m.compressed_size, &m.header_offset}) {
        if (*value != zip::kZip64Marker32) continue;
        std::uint64_t wide = 0;
        if (!cursor.read_u64(wide)) return;
        *value = wide;
    }
}

Result<ZipMemberInfo> read_central_record(RangeReader& reader, std::uint64_t shift) {
    const zip::CentralRecord record =
        zip::decode_central_record(TRY(reader.take(zip::kCentralRecordSize)));
    if (record.signature != zip::kCentralRecordSignature)
        return fail("ZIP central directory is damaged");
    ZipMemberInfo m;
    m.version_made_by = record.version_made_by;
    m.host_system = static_cast<std::uint8_t>(m.version_made_by >> 8);
    m.flags = record.flags;
    m.method = record.method;
    m.dos_time = record.time;
    m.dos_date = record.date;
    m.crc32 = record.crc32;
    m.compressed_size = record.compressed_size;
    m.size = record.size;
    m.external_attr = record.external_attr;
    m.header_offset = record.header_offset;

    const std::size_t name_length = record.name_length;
    const std::size_t extra_length = record.extra_length;
    const auto variable = TRY(reader.take(record.length() - zip::kCentralRecordSize));
    m.raw_name.assign(variable.begin(),
                      variable.begin() + static_cast<std::ptrdiff_t>(name_length));
    const auto extra = variable.subspan(name_length, extra_length);
    apply_zip64(m, extra);
    m.metadata =
        zip::member_metadata(m.version_made_by, m.external_attr, {m.dos_date, m.dos_time}, extra);
    // A name flagged as UTF-8 that is not stays listable; the strict layout refuses it.
    m.name =
        TRY(decode_zip_name({m.raw_name, m.flags, m.version_made_by, extra}, BrokenUtf8::Replace));
    if (m.header_offset > std::numeric_limits<std::uint64_t>::max() - shift)
        return fail("ZIP local header offset is out of range");
    m.header_offset += shift;
    return m;
}

Result<std::vector<ZipMemberInfo>> read_directory(const File& file, const DirectoryPlace& place) {
    RangeReader reader(file, place.start, place.start + place.size,
                       {"ZIP central directory is truncated", kTruncated, {}});
    std::vector<ZipMemberInfo> members;
    members.reserve(
        static_cast<std::size_t>(std::min<std::uint64_t>(place.entries, kMaxReservedMembers)));
    for (std::uint64_t i = 0; i < place.entries; ++i)
        members.push_back(TRY(read_central_record(reader, place.shift)));
    // A directory holding more than the end record counts lists other members to a
    // reader that walks it by its size.
    if (reader.remaining() != 0)
        return fail(std::string(kAmbiguous) + "its central directory holds more than the " +
                    std::to_string(place.entries) + " entries its end record counts");
    return members;
}

// ---- Member data -------------------------------------------------------------------

// "<what>: <member name>".
std::string member_error(std::string_view what, const std::string& name) {
    return std::string(what) + ": " + quoted_name(name);
}

// The decompressed bytes of one member, checked against the directory at the end.
class ZipMemberReader final : public ByteReader {
public:
    ZipMemberReader(std::shared_ptr<const File> file, const ZipMemberInfo& member,
                    std::uint64_t data_offset, CodecBackend backend)
        : m_file(std::move(file)),
          m_name(member.name),
          m_expected_size(member.size),
          m_expected_crc(member.crc32),
          m_next_input(data_offset),
          m_input_left(member.compressed_size),
          m_crc(backend) {
        if (member.method == zip::kMethodDeflate) {
            m_inflater = Inflater::create(backend);
            m_input.resize(static_cast<std::size_t>(
                std::min<std::uint64_t>(kMemberInputChunk, member.compressed_size)));
        }
    }

    Result<std::size_t> read(std::span<std::uint8_t> buffer) override {
        if (m_error) return fail(*m_error);
        if (m_done || buffer.empty()) return 0;
        auto n = m_inflater ? read_deflated(buffer) : read_stored(buffer);
        if (n && *n == 0) n = finish();
        if (n && *n > 0) n = account(buffer.first(*n));
        if (!n) m_error = n.error();
        return n;
    }

private:
    Result<std::size_t> read_stored(std::span<std::uint8_t> buffer) {
        const std::size_t wanted =
            static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), m_input_left));
        if (wanted == 0) return 0;
        const std::size_t got = TRY(m_file->read_at(m_next_input, buffer.first(wanted)));
        if (got != wanted) return fail(member_error("ZIP member data is truncated", m_name));
        m_next_input += got;
        m_input_left -= got;
        return got;
    }

    Result<std::size_t> read_deflated(std::span<std::uint8_t> buffer) {
        if (m_stream_ended) return 0;
        for (;;) {
            if (m_input_pos == m_input_size && m_input_left > 0) TRY(refill());
            const auto input = std::span<const std::uint8_t>(m_input).subspan(
                m_input_pos, m_input_size - m_input_pos);
            auto step = m_inflater->inflate(input, buffer);
            if (!step)
                return fail(
                    with_context(step.error(), member_error("ZIP member data is damaged", m_name)));
            m_input_pos += step->consumed;
            if (step->finished) {
                // Bytes after the stream but inside the compressed size are ignored;
                // the CRC-32 and size checks still cover every byte produced.
                m_stream_ended = true;
                return step->produced;
            }
            if (step->produced > 0) return step->produced;
            if (m_input_pos == m_input_size && m_input_left == 0)
                return fail(member_error("ZIP member data is truncated", m_name));
            if (step->consumed == 0)
                return fail(member_error("ZIP member data is damaged", m_name));
        }
    }

    Status refill() {
        const std::size_t wanted =
            static_cast<std::size_t>(std::min<std::uint64_t>(m_input.size(), m_input_left));
        const std::size_t got =
            TRY(m_file->read_at(m_next_input, std::span<std::uint8_t>(m_input).first(wanted)));
        if (got != wanted) return fail(member_error("ZIP member data is truncated", m_name));
        m_next_input += got;
        m_input_left -= got;
        m_input_pos = 0;
        m_input_size = got;
        return {};
    }

    Result<std::size_t> account(std::span<const std::uint8_t> data) {
        if (data.size() > m_expected_size - m_produced)
            return fail(Error(member_error("ZIP member is larger than its declared size", m_name),
                              ErrorKind::LongerThanDeclared));
        m_produced += data.size();
        m_crc.update(data);
        return data.size();
    }

    // The end of the data: the declared size and CRC-32 must match what was produced.
    Result<std::size_t> finish() {
        if (m_inflater && !m_stream_ended)
            return fail(member_error("ZIP member data is truncated", m_name));
        if (m_produced != m_expected_size)
            return fail(Error(member_error("ZIP member size mismatch", m_name),
                              ErrorKind::ShorterThanDeclared));
        if (m_crc.value() != m_expected_crc)
            return fail(member_error("ZIP member CRC-32 mismatch", m_name));
        m_done = true;
        return 0;
    }

    std::shared_ptr<const File> m_file;
    std::string m_name;
    std::uint64_t m_expected_size;
    std::uint32_t m_expected_crc;
    std::uint64_t m_next_input;
    std::uint64_t m_input_left;
    Crc32 m_crc;
    std::unique_ptr<Inflater> m_inflater;
    std::vector<std::uint8_t> m_input;
    std::size_t m_input_pos = 0;
    std::size_t m_input_size = 0;
    std::uint64_t m_produced = 0;
    bool m_stream_ended = false;
    bool m_done = false;
    std::optional<Error> m_error;
};

// Checks the member's local header and returns where its data begins.
Result<std::uint64_t> locate_member_data(const File& file, std::uint64_t file_size,
                                         const ZipMemberInfo& member) {
    if (member.header_offset > file_size ||
        file_size - member.header_offset < zip::kLocalHeaderSize)
        return fail(member_error("ZIP local header lies outside the file", member.name));
    std::array<std::uint8_t, zip::kLocalHeaderSize> header{};
    if (TRY(file.read_at(member.header_offset, header)) != header.size())
        return fail(std::string(kTruncated));
    const zip::LocalHeader local = zip::decode_local_header(header);
    if (local.signature != zip::kLocalHeaderSignature)
        return fail(member_error("ZIP local header is missing", member.name));
    if (zip::is_encrypted(local.flags))
        return fail(member_error("ZIP member is encrypted", member.name));
    if (local.method != member.method)
        return fail(
            member_error("ZIP local header disagrees with the central directory", member.name));
    const std::uint64_t data_offset =
        member.header_offset + zip::kLocalHeaderSize + local.name_length + local.extra_length;
    if (data_offset > file_size || file_size - data_offset < member.compressed_size)
        return fail(member_error("ZIP member data lies outside the file", member.name));
    return data_offset;
}

}  // namespace

Result<ZipReader> ZipReader::open(File file) {
    ZipReader reader;
    reader.m_file_size = TRY(file.size());
    reader.m_file = std::make_shared<const File>(std::move(file));
    const File& f = *reader.m_file;
    if (reader.m_file_size < zip::kEndRecordSize)
        return fail("Not a ZIP archive: no end of central directory record");

    const std::size_t tail_size =
        static_cast<std::size_t>(std::min<std::uint64_t>(reader.m_file_size, kTailWindow));
    const std::uint64_t tail_start = reader.m_file_size - tail_size;
    const auto tail = TRY(read_exact_at(f, tail_start, tail_size, kTruncated));
    const auto found = TRY(zip::find_end_record(tail, reader.m_file_size));
    if (!found) return fail("Not a ZIP archive: no end of central directory record");
    const EndRecord& end = *found;
    const DirectoryPlace place = TRY(place_directory(f, end));
    reader.m_members = TRY(read_directory(f, place));
    reader.m_prefix_shift = place.shift;
    reader.m_directory_offset = place.start;
    const auto comment = std::span<const std::uint8_t>(tail).subspan(
        static_cast<std::size_t>(end.position - tail_start) + zip::kEndRecordSize,
        end.comment_length);
    reader.m_comment.assign(comment.begin(), comment.end());
    return reader;
}

Result<bool> shows_zip_signatures(const File& file) {
    std::array<std::uint8_t, 4> first{};
    if (TRY(file.read_at(0, first)) == first.size()) {
        const std::uint32_t signature = load_u32(first.data());
        if (signature == zip::kLocalHeaderSignature || signature == zip::kEndRecordSignature ||
            signature == zip::kDataDescriptorSignature)
            return true;
    }
    const std::uint64_t size = TRY(file.size());
    const std::size_t tail_size = static_cast<std::size_t>(std::min<std::uint64_t>(size, kTailWindow));
    const auto tail = TRY(read_exact_at(file, size - tail_size, tail_size, kTruncated));
    for (std::size_t i = 0; i + zip::kEndRecordSize <= tail.size(); ++i)
        if (load_u32(tail.data() + i) == zip::kEndRecordSignature) return true;
    return false;
}

std::optional<std::size_t> ZipReader::find(std::string_view name) const {
    for (std::size_t i = 0; i < m_members.size(); ++i)
        if (m_members[i].name == name) return i;
    return std::nullopt;
}

Status ZipReader::check_member_fields(std::size_t index) const {
    if (index >= m_members.size()) return fail("ZIP member index is out of range");
    const ZipMemberInfo& member = m_members[index];
    if (member.encrypted()) return fail(member_error("ZIP member is encrypted", member.name));
    if (member.method != zip::kMethodStored && member.method != zip::kMethodDeflate)
        return fail(member_error(
            "Unsupported ZIP compression method " + std::to_string(member.method), member.name));
    return {};
}

Result<std::uint64_t> ZipReader::check_member(std::size_t index) const {
    TRY(check_member_fields(index));
    return locate_member_data(*m_file, m_file_size, m_members[index]);
}

Result<std::unique_ptr<ByteReader>> ZipReader::open_member(std::size_t index,
                                                           CodecBackend backend) const {
    const std::uint64_t data_offset = TRY(check_member(index));
    const ZipMemberInfo& member = m_members[index];
    auto reader = std::make_unique<ZipMemberReader>(m_file, member, data_offset, backend);
    if (member.size >= kReadAheadMinimum && read_ahead_useful())
        return make_read_ahead(std::move(reader));
    return std::unique_ptr<ByteReader>(std::move(reader));
}

}  // namespace quarn::formats
