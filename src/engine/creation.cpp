// ZIP creation: the selection is collected completely first (so a new ZIP inside a
// selected folder is never part of itself), validated with the same name rules as
// extraction, then written under a temporary name beside the final one, which it gets
// only once complete and flushed (StagedFile): the final name never holds a partial
// ZIP. Each source is read without following a link and must still be the file that
// was collected. Success is reported once the ZIP's data and its name (with any folder
// made for it) are on the device; a failed job leaves neither, nor the folders it made.
#include "engine/creation.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <thread>

#include "engine/display_text.hpp"
#include "engine/encode_ahead.hpp"
#include "engine/entry_copy.hpp"
#include "engine/folder_flushes.hpp"
#include "engine/operations.hpp"
#include "engine/path_rules.hpp"
#include "engine/staged_file.hpp"
#include "formats/unicode.hpp"
#include "formats/zip_metadata.hpp"
#include "formats/zip_writer.hpp"
#include "platform/filesystem.hpp"

namespace quarn::engine {
namespace {

constexpr std::uint64_t kZip32Limit = 0xFFFFFFFFu;

// Seconds since 1970 of a time in nanoseconds, rounded down (also before 1970).
std::int64_t floor_seconds(std::int64_t ns) {
    return ns / 1'000'000'000 - (ns % 1'000'000'000 < 0 ? 1 : 0);
}

// The time and mode fields a member gets (see CreateOptions).
formats::ZipEntryOptions member_options(const SourceRecord& record, const CreateOptions& options) {
    namespace zip = formats::zip;
    formats::ZipEntryOptions member;
    const std::uint32_t type = record.is_folder ? zip::kUnixDirectory : zip::kUnixRegular;
    if (options.reproducible && !options.fixed_time) {
        member.unix_mode = type | (record.is_folder ? 0755u : 0644u);
        return member;  // 1980-01-01 00:00, no extended timestamp
    }
    std::int64_t seconds = floor_seconds(record.modified_ns);
    std::uint32_t permissions = record.permissions & 0777;  // never setuid, setgid, sticky
    if (options.fixed_time) {
        seconds = *options.fixed_time;
        permissions = record.is_folder || (permissions & 0111) != 0 ? 0755 : 0644;
    }
    const zip::DosDateTime dos = zip::dos_date_time(seconds, !options.fixed_time);
    member.dos_date = dos.date;
    member.dos_time = dos.time;
    member.extended_time = seconds;
    member.unix_mode = type | permissions;
    return member;
}

struct Creation {
    const std::vector<SourceRecord>& records;
    const CreateOptions& create_options;
    int level;
    unsigned threads;
    std::uint64_t bytes_total = 0;
    const ProgressSink& sink;
    const CancelFlag& cancel;
    JobOutcome& outcome;
    ChunkBuffer buffer;

    // How every file is packed.
    formats::ZipEntryOptions packing_options() const {
        formats::ZipEntryOptions options;
        options.level = level;
        if (level == 0) options.method = 0;  // stored: no deflate framing around raw bytes
        return options;
    }

    // A file member's fields: its time and mode (see CreateOptions), and how it is packed.
    formats::ZipEntryOptions file_options(const SourceRecord& record) const {
        formats::ZipEntryOptions options = member_options(record, create_options);
        // 0xFFFFFFFF itself is the ZIP64 marker: a size equal to it needs ZIP64 fields too.
        options.zip64 = record.size >= kZip32Limit;
        options.level = packing_options().level;
        options.method = packing_options().method;
        return options;
    }

    void count_bytes(const SourceRecord& record, std::size_t index, std::uint64_t n) {
        outcome.bytes += n;
        if (!sink) return;
        ProgressUpdate update;
        update.stage = Stage::Create;
        update.name = record.name;
        update.detail = "Creating ZIP";
        update.current = index + 1;
        update.total = records.size();
        update.bytes_done = outcome.bytes;
        update.bytes_total = bytes_total;
        sink(std::move(update));
    }

    Status add_file(formats::ZipWriter& writer, EncodeAhead& ahead, const SourceRecord& record,
                    std::size_t index) {
        const formats::ZipEntryOptions options = file_options(record);
        if (auto encoded = ahead.take(index)) {
            const formats::EncodedMember member = TRY(std::move(*encoded));
            TRY(writer.add_encoded_file(record.name, options, member));
            if (member.size > 0) count_bytes(record, index, member.size);
            outcome.files += 1;
            return {};
        }
        TRY(writer.start_file(record.name, options));
        platform::File source = TRY(open_collected(record));
        std::uint64_t read = 0;
        for (;;) {
            if (cancel_requested(cancel)) return fail(Error::cancelled());
            const std::size_t n = TRY(source.read(buffer.span()));
            if (n == 0) break;
            read += n;
            TRY(writer.write(buffer.span().first(n)));
            count_bytes(record, index, n);
        }
        TRY(check_unchanged(source, record, read));
        outcome.files += 1;
        return {};
    }

    Status write(platform::File& file) {
        formats::ZipWriter writer = TRY(formats::ZipWriter::create(file, threads));
        // Small files are read and compressed on every core ahead of the writer.
        EncodeAhead ahead(records, packing_options(), threads, cancel);
        for (std::size_t i = 0; i < records.size(); ++i) {
            if (cancel_requested(cancel)) return fail(Error::cancelled());
            if (records[i].is_folder)
                TRY(writer.add_folder(records[i].name, member_options(records[i], create_options)));
            else
                TRY(add_file(writer, ahead, records[i], i));
        }
        TRY(writer.finish());
        outcome.archive_size = TRY(file.size());
        return {};
    }
};

}  // namespace

Error changed_while_read(const SourceRecord& record) {
    return Error(path_text(record.source) + ": The file changed while it was being read");
}

// The source as collected: a link put in its place, or another file under its name,
// is refused instead of read.
Result<platform::File> open_collected(const SourceRecord& record) {
    auto file = platform::File::open_read_no_link(record.source);
    if (!file) {
        const auto now = platform::link_metadata(record.source);
        if (now && now->is_link()) return fail(changed_while_read(record));
        return fail(std::move(file).error());
    }
    const platform::FileInfo info = TRY(file->info());
    if (info.identity != record.identity) return fail(changed_while_read(record));
    return std::move(*file);
}

// After the last byte: as many bytes as were collected, and the file still that long.
Status check_unchanged(const platform::File& source, const SourceRecord& record,
                       std::uint64_t read) {
    const platform::FileInfo info = TRY(source.info());
    if (read != record.size || info.size != record.size) return fail(changed_while_read(record));
    return {};
}

namespace {

// `path` is the item on disk and `name` its name in the ZIP without a folder's '/' (none
// for a folder whose contents are named relative to itself, as in "create x.zip .").
// Both are plain strings, each built once from its parent's: a Path held per level of
// the walk would keep every ancestor's components again.
Status collect_below(const Path::string_type& path, const std::optional<std::string>& name,
                     std::vector<SourceRecord>& records, const EntrySelection& filter) {
    // The folders above were checked on the way down: only the item itself is looked at.
    const platform::Metadata meta = TRY(platform::link_metadata(path));
    if (meta.is_link()) return fail("Symlinks and junctions are not supported: " + path_text(path));
    // Sockets, FIFOs and devices have no file content to pack (a FIFO would block).
    if (!meta.is_regular() && !meta.is_directory())
        return fail("Unsupported source file type: " + path_text(path));
    if (name) {
        if (auto bad = formats::utf8_error(*name))
            return fail(with_context(Error(*bad), "Non-Unicode source filenames are not supported: " +
                                                      display_text(path_text(path))));
        std::string entry = *name;
        if (meta.is_directory()) entry += '/';
        if (!filter.selects(entry)) return {};
        records.push_back({path, std::move(entry), meta.is_directory() ? 0 : meta.size,
                           meta.is_directory(), meta.mtime_ns, meta.permissions, meta.identity});
    }
    if (!meta.is_directory()) return {};

    std::vector<std::string> children = TRY(platform::list_directory(path));
    // Byte-wise order of the UTF-8 names: upper case before lower case, no locale.
    std::sort(children.begin(), children.end());
    for (std::string& child : children) {
        const Path::string_type child_path = (Path(path) / path_from_text(child)).native();
        std::replace(child.begin(), child.end(), '\\', '/');
        TRY(collect_below(child_path, name ? *name + '/' + child : child, records, filter));
    }
    return {};
}

// Where a selected item's names in the ZIP start: the item's own name (the window), or
// the path as given, as zip and bsdtar keep it: relative as written without "." and ".."
// steps, absolute without its root.
Path names_base(std::string_view given, const Path& source, bool as_given) {
    if (!as_given) return source.parent_path();
    const Path written = path_from_text(given).lexically_normal();
    if (written.has_root_path()) return source.root_path();
    Path base = source;
    for (const Path& step : written)
        if (!step.empty() && step != "." && step != "..") base = base.parent_path();
    return base;
}

}  // namespace

Status collect_sources(const Path& path, const Path& base, std::vector<SourceRecord>& records,
                       const EntrySelection& filter) {
    TRY(reject_links(path));
    std::optional<std::string> name;
    if (path != base) {
        name = path_text(path.lexically_relative(base));
        std::replace(name->begin(), name->end(), '\\', '/');
    }
    return collect_below(path.native(), name, records, filter);
}

Result<JobOutcome> create_zip(const std::vector<std::string>& selection,
                              std::string_view destination, const ProgressSink& sink,
                              const CancelFlag& cancel) {
    return create_zip_with(selection, destination, CreateOptions{}, sink, cancel);
}

Result<JobOutcome> create_zip_with(const std::vector<std::string>& selection,
                                   std::string_view destination_text, const CreateOptions& options,
                                   const ProgressSink& sink, const CancelFlag& cancel) {
    if (options.level < 0 || options.level > 9) return fail("The level must be 0 to 9");
    EntrySelection filter;
    filter.exclude = options.exclude;
    const Path destination = TRY(make_absolute(destination_text));
    TRY(reject_links(destination));
    if (platform::metadata(destination))
        return fail("The destination archive already exists. Choose a new filename.");

    std::vector<SourceRecord> records;
    for (const std::string& selected : selection) {
        const Path source = TRY(make_absolute(selected));
        if (source == source.root_path()) return fail("Cannot archive a filesystem root");
        TRY(collect_sources(source, names_base(selected, source, options.paths_as_given), records,
                            filter));
    }
    if (records.empty()) return fail("Choose at least one file or folder");

    std::vector<ArchiveEntry> entries;
    entries.reserve(records.size());
    for (const SourceRecord& record : records)
        entries.push_back({record.name, record.size, 0, record.is_folder, false});
    TRY(validate_entries(entries));
    // The destination does not exist yet: its name is what can be among the sources.
    for (const SourceRecord& record : records)
        if (platform::same_name(destination, record.source))
            return fail("The destination archive is included in its own source selection");

    FolderFlushes folders;
    if (Status made = folders.make_folders(destination.parent_path()); !made) {
        folders.remove_made();
        return fail(std::move(made).error());
    }
    auto staged = StagedFile::create(destination);
    if (!staged) {
        folders.remove_made();
        return fail(std::move(staged).error());
    }
    folders.created(destination);

    JobOutcome outcome;
    outcome.status = JobStatus::Completed;
    outcome.destination = destination.parent_path();
    outcome.created_archive = destination;
    const unsigned threads =
        options.threads != 0 ? options.threads : std::max(std::thread::hardware_concurrency(), 1u);
    Creation job{records, options, options.level, threads, 0, sink, cancel, outcome, {}};
    for (const SourceRecord& record : records)
        job.bytes_total += record.size;

    Status written = job.write(staged->file());
    if (written) written = staged->publish();
    if (written) written = folders.flush();
    if (written) return outcome;
    staged->discard();
    folders.remove_made();
    if (written.error().is_cancelled()) {
        outcome.status = JobStatus::Cancelled;
        outcome.files = 0;
        outcome.bytes = 0;
        outcome.archive_size = 0;
        return outcome;
    }
    return fail(with_context(written.error(), "ZIP creation failed"));
}

}  // namespace quarn::engine
