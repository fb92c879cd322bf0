// read_zip_layout: the end records, the whole central directory and every local header
// of a ZIP, accepted only in the strictly regular single-volume layout reclaim needs.
//
// Order of work: find the end record at the very end of the file, follow the ZIP64
// locator when one sits in front of it, check that the directory ends exactly where the
// end records begin, parse every central record, then walk the members in file order
// and check that each one fills the span up to the next exactly. The first failed rule
// ends the parse with its own message; nothing is repaired.
#include <algorithm>

#include "formats/read_exact.hpp"
#include "formats/zip_end_record.hpp"
#include "zip_layout/fields.hpp"
#include "zip_layout/zip_layout.hpp"

namespace quarn::zip_layout {
namespace {

using Bytes = std::span<const std::uint8_t>;

// The end-of-central-directory record with its place in the file and its comment.
struct EndRecord : zip::EndRecord {
    std::uint64_t offset = 0;
    std::vector<std::uint8_t> comment;
};

// Where the directory lies and where it must end.
struct Directory {
    std::uint64_t count = 0;
    std::uint64_t size = 0;
    std::uint64_t offset = 0;
    std::uint64_t end = 0;  // the ZIP64 end record, else the end record
};

// The end record is the one every reader of the program takes (the last in the file),
// and its comment must reach exactly the end of the file.
Result<EndRecord> find_end_record(const platform::File& source, std::uint64_t length) {
    const std::uint64_t window_length =
        std::min<std::uint64_t>(length, zip::kEndRecordSize + zip::kMaxCommentLength);
    const std::uint64_t window_start = length - window_length;
    const auto window = TRY(read_exact_at(source, window_start, window_length));
    const auto found = TRY(zip::find_end_record(window, length));
    if (!found || found->trailing != 0)
        return fail("ZIP end record is missing, or trailing data is present");
    EndRecord end;
    static_cast<zip::EndRecord&>(end) = *found;
    end.offset = found->position;
    const auto comment = Bytes(window).subspan(
        static_cast<std::size_t>(found->position - window_start) + zip::kEndRecordSize);
    end.comment.assign(comment.begin(), comment.end());
    return end;
}

Status check_end_disks(const EndRecord& end) {
    if (end.disk != 0 || end.directory_disk != 0)
        return fail("Split ZIP archives are not supported in reclaim mode");
    if (end.entries_on_disk != end.entries) return fail("ZIP entries span multiple disks");
    return {};
}

// The ZIP64 end record named by the locator in front of the end record. Its values
// replace the classic ones, which must be saturated or agree.
Result<Directory> read_zip64_end(const platform::File& source, const EndRecord& end,
                                 const zip::Zip64Locator& locator) {
    // The locator lies in front of the end record.
    const std::uint64_t locator_offset = end.offset - zip::kZip64LocatorSize;
    if (locator.disk != 0 || locator.total_disks != 1)
        return fail("Split ZIP64 archives are not supported");
    const std::uint64_t record_offset = locator.record_offset;
    // A record ending at or before the locator leaves record_offset + 12 below 2^64.
    if (TRY(detail::add_offsets(record_offset, zip::kZip64EndRecordSize)) > locator_offset)
        return fail("Invalid ZIP64 end-record position");

    const zip::Zip64EndRecord record = zip::decode_zip64_end_record(
        TRY(read_exact_at(source, record_offset, zip::kZip64EndRecordSize)));
    if (record.signature != zip::kZip64EndRecordSignature ||
        record.remaining_size < zip::kZip64EndRecordMinRemaining)
        return fail("Invalid ZIP64 end record");
    // Any extensible data of the record lies between its fixed part and the locator.
    const std::uint64_t record_end =
        TRY(detail::add_offsets(record_offset + 12, record.remaining_size));
    if (record_end != locator_offset) return fail("ZIP64 end-record length is inconsistent");
    if (record.disk != 0 || record.directory_disk != 0)
        return fail("Split ZIP64 archives are not supported");
    if (record.entries_on_disk != record.entries) return fail("ZIP64 entries span multiple disks");
    const Directory directory{record.entries, record.directory_size, record.directory_offset,
                              record_offset};

    if (end.entries != zip::kZip64Marker16 && end.entries != directory.count)
        return fail("ZIP64 entry counts disagree");
    if (end.directory_size != zip::kZip64Marker32 && end.directory_size != directory.size)
        return fail("ZIP64 directory sizes disagree");
    if (end.directory_offset != zip::kZip64Marker32 && end.directory_offset != directory.offset)
        return fail("ZIP64 directory offsets disagree");
    return directory;
}

// The classic values, or the ZIP64 ones when a locator precedes the end record. A
// locator is followed even when no classic field is saturated.
Result<Directory> locate_directory(const platform::File& source, const EndRecord& end) {
    if (end.offset >= zip::kZip64LocatorSize) {
        const zip::Zip64Locator locator = zip::decode_zip64_locator(TRY(
            read_exact_at(source, end.offset - zip::kZip64LocatorSize, zip::kZip64LocatorSize)));
        if (locator.signature == zip::kZip64LocatorSignature)
            return read_zip64_end(source, end, locator);
    }
    if (end.saturated()) return fail("A required ZIP64 end record is missing");
    return Directory{end.entries, end.directory_size, end.directory_offset, end.offset};
}

Status check_directory_place(const Directory& directory) {
    if (directory.size > kMaxDirectorySize)
        return fail("ZIP metadata exceeds the 128 MiB reclaim limit");
    // A central record has at least 46 bytes.
    if (directory.count > directory.size / zip::kCentralRecordSize)
        return fail("ZIP entry count exceeds the directory size");
    // Nothing may sit between the directory and the end records: a digital signature
    // or any other record there would be lost by the first rewrite.
    if (TRY(detail::add_offsets(directory.offset, directory.size)) != directory.end)
        return fail("ZIP directory is displaced, signed, or followed by unsupported metadata");
    return {};
}

Result<std::vector<RawEntry>> read_directory(const platform::File& source,
                                             const Directory& directory) {
    std::vector<RawEntry> entries;
    // Bounded by size / 46 before this point.
    entries.reserve(static_cast<std::size_t>(directory.count));
    // Every record is checked to lie in the directory before it is read.
    constexpr std::string_view kBeyondFile = "ZIP record extends beyond the file";
    formats::RangeReader reader(source, directory.offset, directory.offset + directory.size,
                                {"Truncated ZIP central directory", kBeyondFile, kBeyondFile});
    std::uint64_t pos = 0;
    for (std::uint64_t i = 0; i < directory.count; ++i) {
        const std::uint64_t rest = directory.size - pos;
        if (rest < zip::kCentralRecordSize) return fail("Truncated ZIP central directory");
        const zip::CentralRecord record =
            zip::decode_central_record(TRY(reader.peek(zip::kCentralRecordSize)));
        if (record.signature != zip::kCentralRecordSignature)
            return fail("Invalid ZIP central-directory signature");
        const std::size_t length = record.length();
        if (length > rest) return fail("Truncated ZIP central record");
        entries.push_back(TRY(parse_central_record(TRY(reader.take(length)))));
        pos += length;
    }
    if (pos != directory.size) return fail("Unsupported extra data in the ZIP central directory");
    return entries;
}

// The entries in file order; records naming one offset keep their directory order.
// Writers list members in file order as a rule, which one pass confirms; otherwise the
// order is found on indexes, and each record is moved once.
std::vector<RawEntry> sorted_by_offset(std::vector<RawEntry> entries) {
    const auto by_offset = [](const RawEntry& a, const RawEntry& b) {
        return a.header_offset < b.header_offset;
    };
    if (std::is_sorted(entries.begin(), entries.end(), by_offset)) return entries;
    std::vector<std::size_t> order(entries.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return by_offset(entries[a], entries[b]);
    });
    std::vector<RawEntry> sorted;
    sorted.reserve(entries.size());
    for (const std::size_t i : order)
        sorted.push_back(std::move(entries[i]));
    return sorted;
}

// Every byte from offset 0 to the directory belongs to exactly one member.
Status check_members(const platform::File& source, const std::vector<RawEntry>& entries,
                     std::uint64_t directory_offset) {
    if (entries.empty()) {
        if (directory_offset != 0) return fail("Prefixed empty ZIP archives cannot be reclaimed");
        return {};
    }
    if (entries.front().header_offset != 0)
        return fail("SFX and prefixed ZIP archives cannot be reclaimed");
    LocalRecordReader records(source, entries, directory_offset);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::uint64_t bound =
            i + 1 < entries.size() ? entries[i + 1].header_offset : directory_offset;
        // Also catches two central records naming the same local header.
        if (entries[i].header_offset >= bound) return fail("ZIP local headers overlap");
        TRY(verify_local_header(records, entries[i], bound));
    }
    return {};
}

}  // namespace

namespace {

Result<ZipLayout> read_layout(const platform::File& source, bool check_local_records) {
    const std::uint64_t length = TRY(source.size());
    if (length < zip::kEndRecordSize) return fail("Not a complete ZIP archive");

    EndRecord end = TRY(find_end_record(source, length));
    TRY(check_end_disks(end));
    const Directory directory = TRY(locate_directory(source, end));
    TRY(check_directory_place(directory));

    std::vector<RawEntry> entries = sorted_by_offset(TRY(read_directory(source, directory)));
    if (check_local_records) TRY(check_members(source, entries, directory.offset));

    ZipLayout layout;
    layout.entries = std::move(entries);
    layout.comment = std::move(end.comment);
    layout.directory_offset = directory.offset;
    layout.file_length = length;
    return layout;
}

}  // namespace

Result<ZipLayout> read_zip_layout(const platform::File& source) {
    return read_layout(source, true);
}

Result<ZipLayout> read_zip_directory(const platform::File& source) {
    return read_layout(source, false);
}

}  // namespace quarn::zip_layout
