#include "engine/opening.hpp"

#include <algorithm>
#include <array>
#include <chrono>

#include <fmt/format.h>

#include "engine/journal.hpp"
#include "engine/member_checks.hpp"
#include "engine/path_rules.hpp"
#include "engine/reclaim_plan.hpp"
#include "engine/tar_stream.hpp"
#include "formats/quoted_name.hpp"
#include "formats/format_signatures.hpp"
#include "formats/gzip_reader.hpp"
#include "formats/tar_reader.hpp"
#include "formats/unicode.hpp"
#include "formats/zip_reader.hpp"
#include "formats/zip_records.hpp"
#include "platform/filesystem.hpp"
#include "platform/local_time.hpp"
#include "zip_layout/zip_layout.hpp"

namespace quarn::engine {
namespace {

namespace zip = formats::zip;

constexpr std::string_view kNotAnArchive =
    "Unsupported or damaged archive. Choose a ZIP or TAR archive.";

// The file type a member claims, from the host system that wrote its attributes;
// hosts whose attributes carry no type are not checked.
bool has_special_file_type(const formats::ZipMemberInfo& member) {
    if (member.external_attr == 0) return false;
    std::uint32_t mode;
    if (member.host_system == zip::kHostUnix)
        mode = member.external_attr >> 16;
    else if (member.host_system == zip::kHostMsDos)
        mode = (member.external_attr & zip::kDosDirectoryAttribute) != 0 ? zip::kUnixDirectory
                                                                         : zip::kUnixRegular;
    else
        return false;
    return !zip::is_plain_unix_type(mode, member.size);
}

// The reader's members in file order (the layout's order: records naming one offset
// stay in directory order), as indexes into its list.
std::vector<std::size_t> members_by_offset(const formats::ZipReader& reader) {
    std::vector<std::size_t> order(reader.members().size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    const auto by_offset = [&](std::size_t a, std::size_t b) {
        const std::uint64_t offset_a = reader.members()[a].header_offset;
        const std::uint64_t offset_b = reader.members()[b].header_offset;
        return offset_a != offset_b ? offset_a < offset_b : a < b;
    };
    // Writers list members in file order as a rule; one pass confirms it.
    if (!std::is_sorted(order.begin(), order.end(), by_offset))
        std::sort(order.begin(), order.end(), by_offset);
    return order;
}

// Whether the strict layout, which read and checked every local header, holds exactly
// the members the reader lists. Then listing need not read those headers a second time:
// for a ZIP of many small files they are most of the work.
bool layout_covers_reader(const zip_layout::ZipLayout& layout, const formats::ZipReader& reader,
                          std::span<const std::size_t> by_offset) {
    if (reader.prefix_shift() != 0 || layout.entries.size() != by_offset.size()) return false;
    return std::ranges::equal(
        by_offset, layout.entries, {},
        [&](std::size_t i) { return reader.members()[i].header_offset; },
        [](const zip_layout::RawEntry& e) { return e.header_offset; });
}

// Whether reclaim is available: the member checks a new run applies before it writes
// anything, then whether its first step can keep the journal within its limit (later
// steps are planned against free space as the run goes). The catalogue rules of the member
// checks have just passed on the catalogue; they do not depend on order, so when the
// layout lists the same members with the same names, sizes and flags, only the
// per-member rules are left to run.
Status reclaim_member_checks(const zip_layout::ZipLayout& layout, const Path& path,
                             std::span<const ArchiveEntry> catalogue,
                             std::span<const std::size_t> by_offset, bool covered) {
    bool same_catalogue = covered;
    for (std::size_t k = 0; same_catalogue && k < by_offset.size(); ++k)
        same_catalogue = is_catalogue_entry_of(catalogue[by_offset[k]], layout.entries[k]);
    TRY(same_catalogue ? check_reclaim_member_rules(layout.entries)
                       : check_reclaim_members(layout.entries));
    return check_first_step(path, layout);
}

struct ZipCatalogue {
    std::vector<ArchiveEntry> entries;
    // Per member, where its bytes end: local header, name, extra field and data (a data
    // descriptor follows). Empty when the strict layout has checked the local headers.
    std::vector<std::uint64_t> data_ends;
};

// Why the members cannot all be read as the directory describes them, or empty. In
// file order, one sweep keeps the member reaching furthest: the first member that
// starts before that reach shares bytes with it. With the one sort by offset that
// listing makes anyway, time is O(n log n) and memory one offset per member.
std::string find_member_overlap(const formats::ZipReader& reader,
                                std::span<const std::size_t> by_offset,
                                std::span<const std::uint64_t> data_ends) {
    if (data_ends.empty()) return {};
    const auto& members = reader.members();
    std::optional<std::size_t> furthest;
    for (const std::size_t i : by_offset) {
        if (furthest && members[i].header_offset < data_ends[*furthest])
            return "ZIP members overlap (a zip bomb or a damaged archive): " +
                   formats::quoted_name(members[*furthest].name) + " and " +
                   formats::quoted_name(members[i].name);
        if (data_ends[i] > reader.directory_offset())
            return "ZIP member data runs into the central directory (a zip bomb or a damaged "
                   "archive): " +
                   formats::quoted_name(members[i].name);
        if (!furthest || data_ends[i] > data_ends[*furthest]) furthest = i;
    }
    return {};
}

Result<ZipCatalogue> zip_catalogue(const formats::ZipReader& reader, bool local_headers_checked) {
    ZipCatalogue catalogue;
    std::vector<ArchiveEntry>& entries = catalogue.entries;
    entries.reserve(reader.members().size());
    if (!local_headers_checked) catalogue.data_ends.reserve(reader.members().size());
    for (std::size_t i = 0; i < reader.members().size(); ++i) {
        const formats::ZipMemberInfo& member = reader.members()[i];
        // The refusals alone when the strict layout has read every local header; else
        // those and the local header, which also tells where the member's data ends.
        Status opened;
        if (local_headers_checked)
            opened = reader.check_member_fields(i);
        else if (auto data = reader.check_member(i))
            catalogue.data_ends.push_back(*data + member.compressed_size);
        else
            opened = fail(std::move(data).error());
        if (!opened)
            return fail(with_context(std::move(opened).error(),
                                     "Cannot open ZIP entry. Encrypted or unsupported entries are "
                                     "not supported in v1."));
        if (has_special_file_type(member))
            return fail("Links and special file types are not supported: " +
                        formats::quoted_name(member.name));
        if (member.method != zip::kMethodStored && member.method != zip::kMethodDeflate)
            return fail(
                "This ZIP compression method is not supported in Quarn v1 (stored/deflate only).");
        ArchiveEntry& entry =
            entries.emplace_back(ArchiveEntry{member.name, member.size, member.compressed_size,
                                              member.is_dir(), zip::is_encrypted(member.flags)});
        entry.method = member.method;
        entry.crc32 = member.crc32;
        entry.dos_date_time = static_cast<std::uint32_t>(member.dos_date) << 16 | member.dos_time;
        entry.modified = member.metadata.modified;
        entry.mode = member.metadata.mode;
    }
    return catalogue;
}

// Why reclaim mode cannot be offered for this ZIP, or empty; each later check
// replaces the note of an earlier one. `members` holds the result of the member checks
// when the layout passed.
Result<std::string> reclaim_note_for(const platform::File& file, const Path& path,
                                     const Result<zip_layout::ZipLayout>& layout,
                                     const Status& members) {
    std::string note;
    if (!layout) note = layout.error().outermost();
    if (layout && !members) note = members.error().outermost();
    if (auto links = reject_links(path); !links) note = links.error().outermost();
    const IdentityAndLinks id = TRY(read_identity(file));
    if (id.links > 1) note = "Hard-linked source archives support standard extraction only.";
    // Reclaim shortens the archive; one that cannot be written would fail at the first cut.
    if (auto writable = platform::check_writable(path); !writable)
        note = "Reclaim mode needs to shorten the archive, which cannot be written: " +
               writable.error().outermost();
    return note;
}

// The summary of a catalogue that validate_entries has accepted. Listing a ZIP of many
// entries spends much of its time in that check, so the ZIP and TAR paths, which have
// just run it, do not run it a second time.
// The summary's entries with their sizes and counts.
Result<ArchiveSummary> totals_of(std::vector<ArchiveEntry> entries) {
    ArchiveSummary summary;
    for (const ArchiveEntry& entry : entries) {
        if (summary.unpacked_size > UINT64_MAX - entry.size)
            return fail("Archive sizes exceed supported limits");
        summary.unpacked_size += entry.size;
        ++(entry.is_dir ? summary.folder_count : summary.file_count);
        summary.largest_entry = std::max(summary.largest_entry, entry.size);
    }
    summary.entries = std::move(entries);
    return summary;
}

Result<ArchiveSummary> summarize_checked(const Path& path, std::vector<ArchiveEntry> entries,
                                         ArchiveFormat format, std::string reclaim_note,
                                         bool recovery_pending,
                                         std::optional<Path> recovery_destination) {
    ArchiveSummary summary = TRY(totals_of(std::move(entries)));
    summary.path = path;
    summary.display_name = path_text(path.filename());
    summary.format = format;
    summary.archive_size = TRY(platform::metadata(path)).size;
    summary.original_size = summary.archive_size;
    summary.reclaim_note = std::move(reclaim_note);
    summary.reclaim_compatible =
        summary.format == ArchiveFormat::Zip && summary.reclaim_note.empty();
    summary.recovery_pending = recovery_pending;
    summary.recovery_destination = std::move(recovery_destination);
    return summary;
}

Result<ArchiveSummary> open_zip(platform::File file, formats::ZipReader reader, const Path& path) {
    const Result<zip_layout::ZipLayout> layout = zip_layout::read_zip_layout(file);
    const std::vector<std::size_t> by_offset = members_by_offset(reader);
    // Members that pass the strict layout lie back to back before the directory, so
    // they cannot overlap.
    const bool local_headers_checked = layout && layout_covers_reader(*layout, reader, by_offset);
    ZipCatalogue catalogue = TRY(zip_catalogue(reader, local_headers_checked));
    TRY(validate_entries(catalogue.entries));
    const Status members = layout ? reclaim_member_checks(*layout, path, catalogue.entries,
                                                          by_offset, local_headers_checked)
                                  : Status{};
    std::string note = TRY(reclaim_note_for(file, path, layout, members));
    file.close();
    ArchiveSummary summary =
        TRY(summarize_checked(path, std::move(catalogue.entries), ArchiveFormat::Zip,
                              std::move(note), false, std::nullopt));
    summary.member_overlap = find_member_overlap(reader, by_offset, catalogue.data_ends);
    if (!std::is_sorted(by_offset.begin(), by_offset.end())) summary.file_order = by_offset;
    return summary;
}

// Whether the ZIP the reader found starts after other data: an offset compensation, or
// no member at the start of the file.
bool zip_has_prefix(const formats::ZipReader& reader) {
    if (reader.prefix_shift() > 0) return true;
    const auto& members = reader.members();
    return !members.empty() &&
           std::all_of(members.begin(), members.end(),
                       [](const formats::ZipMemberInfo& m) { return m.header_offset > 0; });
}

// A TAR whose last member is a ZIP ends with that ZIP's end record, and a tolerant ZIP
// reader takes everything before the inner ZIP for a prefix. Listing the inner ZIP would
// hide every other member of the TAR, so a prefixed ZIP inside a file that begins with
// a valid TAR header is read as the TAR it is.
bool begins_with_tar_header(const platform::File& file) {
    auto copy = file.duplicate();
    if (!copy) return false;
    formats::BufferedFileReader stream(std::move(*copy));
    formats::TarReader tar(stream);
    const auto first = tar.next();
    return first && first->has_value();
}

bool is_tar_holding_zip(const platform::File& file, const formats::ZipReader& reader) {
    return zip_has_prefix(reader) && begins_with_tar_header(file);
}

// Whether the ZIP reader's refusal is the one to report for a file that is not a TAR
// either: the file shows ZIP signatures, and its first bytes name no other format (a
// TAR ending in a ZIP member shows them too, and so may compressed data by chance).
bool refused_as_zip(const platform::File& file) {
    std::array<std::uint8_t, formats::kLongestSignature> first{};
    const std::size_t n = file.read_at(0, first).value_or(0);
    const auto head = std::span<const std::uint8_t>(first).first(n);
    if (n >= 2 && std::equal(formats::kGzipMagic.begin(), formats::kGzipMagic.end(), head.begin()))
        return false;
    if (formats::unsupported_format_message(head)) return false;
    const auto signatures = formats::shows_zip_signatures(file);
    return signatures && *signatures && !begins_with_tar_header(file);
}

Result<std::vector<ArchiveEntry>> tar_catalogue(const Path& path,
                                                std::shared_ptr<formats::GzipIndex> index) {
    std::unique_ptr<formats::ByteReader> stream = TRY(open_tar_stream(path, {index, {}, 0}));
    formats::TarReader reader(*stream);
    std::vector<ArchiveEntry> entries;
    for (;;) {
        std::optional<formats::TarHeader> header = TRY(next_catalogue_entry(reader));
        if (!header) {
            TRY(reader.drain());
            break;
        }
        entries.push_back(TRY(catalogue_entry_of(*header)));
        // Readers disagree on whether data follows a folder header that declares some,
        // so nothing after it can be trusted to be the next header: listing ends here,
        // and validate_entries refuses the folder.
        if (entries.back().is_dir && header->size != 0) break;
    }
    TRY(validate_entries(entries));
    return entries;
}

Result<ArchiveSummary> open_tar(const Path& path) {
    auto index = std::make_shared<formats::GzipIndex>();
    std::vector<ArchiveEntry> entries = TRY(with_context(tar_catalogue(path, index), std::string(kNotAnArchive)));
    ArchiveSummary summary = TRY(summarize_checked(
        path, std::move(entries), ArchiveFormat::Tar,
        "Reclaim mode supports ZIP in v1. TAR extracts directly to the destination.", false,
        std::nullopt));
    if (index->checkpoints().size() >= 2) summary.gzip_index = std::move(index);
    platform::File file = TRY(platform::File::open_read(path));
    std::array<std::uint8_t, 2> magic{};
    summary.gzip = TRY(file.read_at(0, magic)) == magic.size() && magic == formats::kGzipMagic;
    return summary;
}

// The members a journal leaves to extract: its own list (version 1), or the archive's
// directory up to the cut in flight.
Result<std::vector<zip_layout::RawEntry>> pending_members(const Path& path,
                                                          const Journal& journal) {
    if (journal.version == kFirstJournalVersion) return journal.pending;
    if (journal.transaction && (!journal.pending.empty() || journal.transaction->survivors == 0))
        return journal.pending;
    const platform::File file = TRY(platform::File::open_read(path));
    std::vector<zip_layout::RawEntry> entries = TRY(zip_layout::read_zip_directory(file)).entries;
    if (journal.transaction)
        std::erase_if(entries, [&](const zip_layout::RawEntry& entry) {
            return entry.header_offset >= journal.transaction->cutoff;
        });
    return entries;
}

Result<ArchiveSummary> open_from_journal(const Path& path, const Path& journal_path) {
    const Journal journal = TRY(read_journal(journal_path));
    const Identity identity = TRY(path_identity(path));
    if (identity != journal.source_identity)
        return fail("Archive identity does not match its recovery journal");
    ArchiveSummary summary =
        TRY(build_summary(path, catalogue_of(TRY(pending_members(path, journal))),
                          ArchiveFormat::Zip, "", true, journal.destination));
    summary.original_size = journal.original_size;
    return summary;
}

}  // namespace

std::string_view format_name(ArchiveFormat format) {
    return format == ArchiveFormat::Tar ? "TAR" : "ZIP";
}

std::string method_name(const ArchiveEntry& entry) {
    switch (entry.method) {
        case -1: return "-";
        case 0: return "Stored";
        case 8: return "Deflate";
        default: return "Method " + std::to_string(entry.method);
    }
}

std::string modified_text(const ArchiveEntry& entry) {
    // The member's own time, as the user's clock reads it.
    if (entry.modified) {
        const std::int64_t ns = *entry.modified;
        const std::int64_t seconds = ns / 1'000'000'000 - (ns % 1'000'000'000 < 0 ? 1 : 0);
        if (const auto local = platform::utc_to_local(seconds))
            return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", local->year, local->month,
                               local->day, local->hour, local->minute);
    }
    if ((entry.dos_date_time >> 16) == 0) return "-";
    const std::uint32_t date = entry.dos_date_time >> 16;
    const std::uint32_t time = entry.dos_date_time & 0xFFFFu;
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", 1980 + (date >> 9), (date >> 5) & 15u,
                       date & 31u, time >> 11, (time >> 5) & 63u);
}

std::string modified_utc_text(const ArchiveEntry& entry) {
    using namespace std::chrono;
    if (!entry.modified) return {};
    const sys_time<nanoseconds> instant{nanoseconds(*entry.modified)};
    const sys_days day = floor<days>(instant);
    const year_month_day date{day};
    const hh_mm_ss<nanoseconds> time{instant - day};
    std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}",
                                   static_cast<int>(date.year()),
                                   static_cast<unsigned>(date.month()),
                                   static_cast<unsigned>(date.day()), time.hours().count(),
                                   time.minutes().count(), time.seconds().count());
    if (time.subseconds().count() != 0) text += fmt::format(".{:09}", time.subseconds().count());
    return text + "Z";
}

std::string mode_text(const ArchiveEntry& entry) {
    if (!entry.mode) return {};
    return fmt::format("{:04o}", *entry.mode);
}

Result<ArchiveSummary> open_archive(std::string_view text) {
    const Path path = TRY(make_absolute(text));
    const Path journal = journal_path_for(path);
    if (platform::metadata(journal)) return open_from_journal(path, journal);

    platform::File file = TRY(platform::File::open_read(path));
    auto reader = formats::ZipReader::open(TRY(file.duplicate()));
    if (reader && !is_tar_holding_zip(file, *reader))
        return open_zip(std::move(file), std::move(*reader), path);
    const bool zip_refusal = !reader && refused_as_zip(file);
    file.close();
    auto tar = open_tar(path);
    // A damaged ZIP is no TAR either; the ZIP reader says what is wrong with it.
    if (!tar && zip_refusal) return fail(with_context(std::move(reader).error(), std::string(kNotAnArchive)));
    return tar;
}

Result<ArchiveSummary> open_archive_stream(std::unique_ptr<formats::ByteReader> source) {
    StreamMembers members = TRY(StreamMembers::open(std::move(source)));
    std::vector<ArchiveEntry> entries;
    while (std::optional<ArchiveEntry> entry = TRY(members.next()))
        entries.push_back(std::move(*entry));
    ArchiveSummary summary = TRY(totals_of(std::move(entries)));
    summary.path = summary.display_name = "-";
    summary.format = ArchiveFormat::Tar;
    summary.archive_size = summary.original_size = members.archive_bytes();
    summary.reclaim_note = "Reclaim mode shrinks an archive file: it cannot read one from a pipe.";
    summary.gzip = members.gzip();
    return summary;
}

Status refuse_overlapping_members(const ArchiveSummary& summary) {
    if (!summary.member_overlap.empty()) return fail(summary.member_overlap);
    return {};
}

Result<ArchiveSummary> build_summary(const Path& path, std::vector<ArchiveEntry> entries,
                                     ArchiveFormat format, std::string reclaim_note,
                                     bool recovery_pending,
                                     std::optional<Path> recovery_destination) {
    TRY(validate_entries(entries));
    return summarize_checked(path, std::move(entries), format, std::move(reclaim_note),
                             recovery_pending, std::move(recovery_destination));
}

}  // namespace quarn::engine
