// ZIP creation: the selection is collected completely first (so a new ZIP inside a
// selected folder is never part of itself), validated with the same name rules as
// extraction, then written straight into a file created new. A partial ZIP is removed
// only while it is still the file this job created. Success is reported once the ZIP's
// data and its name (with any folder made for it) are on the device.
#include "engine/creation.hpp"

#include <algorithm>
#include <thread>

#include "engine/encode_ahead.hpp"
#include "engine/entry_copy.hpp"
#include "engine/folder_flushes.hpp"
#include "engine/operations.hpp"
#include "engine/path_rules.hpp"
#include "formats/unicode.hpp"
#include "formats/zip_writer.hpp"
#include "platform/filesystem.hpp"

namespace quarn::engine {
namespace {

constexpr std::uint64_t kZip32Limit = 0xFFFFFFFFu;

struct Creation {
    const std::vector<SourceRecord>& records;
    int level;
    unsigned threads;
    std::uint64_t bytes_total = 0;
    const ProgressSink& sink;
    const CancelFlag& cancel;
    JobOutcome& outcome;
    ChunkBuffer buffer;

    formats::ZipEntryOptions file_options(std::uint64_t size) const {
        formats::ZipEntryOptions options;
        // 0xFFFFFFFF itself is the ZIP64 marker: a size equal to it needs ZIP64 fields too.
        options.zip64 = size >= kZip32Limit;
        options.level = level;
        if (level == 0) options.method = 0;  // stored: no deflate framing around raw bytes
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
        const formats::ZipEntryOptions options = file_options(record.size);
        if (auto encoded = ahead.take(index)) {
            const formats::EncodedMember member = TRY(std::move(*encoded));
            TRY(writer.add_encoded_file(record.name, options, member));
            if (member.size > 0) count_bytes(record, index, member.size);
            outcome.files += 1;
            return {};
        }
        TRY(writer.start_file(record.name, options));
        platform::File source = TRY(platform::File::open_read(record.source));
        for (;;) {
            if (cancel_requested(cancel)) return fail(Error::cancelled());
            const std::size_t n = TRY(source.read(buffer.span()));
            if (n == 0) break;
            TRY(writer.write(buffer.span().first(n)));
            count_bytes(record, index, n);
        }
        outcome.files += 1;
        return {};
    }

    Status write(platform::File& file) {
        formats::ZipWriter writer = TRY(formats::ZipWriter::create(file, threads));
        // Small files are read and compressed on every core ahead of the writer.
        EncodeAhead ahead(records, file_options(0), threads, cancel);
        for (std::size_t i = 0; i < records.size(); ++i) {
            if (cancel_requested(cancel)) return fail(Error::cancelled());
            if (records[i].is_folder)
                TRY(writer.add_folder(records[i].name));
            else
                TRY(add_file(writer, ahead, records[i], i));
        }
        TRY(writer.finish());
        TRY(file.flush());
        outcome.archive_size = TRY(file.size());
        return {};
    }
};

}  // namespace

Status collect_sources(const Path& path, const Path& base, std::vector<SourceRecord>& records,
                       const EntrySelection& filter) {
    TRY(reject_links(path));
    const platform::Metadata meta = TRY(platform::metadata(path));
    // Sockets, FIFOs and devices have no file content to pack (a FIFO would block).
    if (!meta.is_regular() && !meta.is_directory())
        return fail("Unsupported source file type: " + path_text(path));
    std::string name = path_text(path.lexically_relative(base));
    if (auto bad = formats::utf8_error(name))
        return fail(with_context(Error(*bad), "Non-Unicode source filenames are not supported"));
    std::replace(name.begin(), name.end(), '\\', '/');
    if (meta.is_directory()) name += '/';
    if (!filter.selects(name)) return {};
    records.push_back({path, name, meta.is_directory() ? 0 : meta.size, meta.is_directory()});
    if (!meta.is_directory()) return {};

    std::vector<std::string> children = TRY(platform::list_directory(path));
    // Byte-wise order of the UTF-8 names: upper case before lower case, no locale.
    std::sort(children.begin(), children.end());
    for (const std::string& child : children)
        TRY(collect_sources(path / path_from_text(child), base, records, filter));
    return {};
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
        TRY(collect_sources(source, source.parent_path(), records, filter));
    }
    if (records.empty()) return fail("Choose at least one file or folder");

    std::vector<ArchiveEntry> entries;
    entries.reserve(records.size());
    for (const SourceRecord& record : records)
        entries.push_back({record.name, record.size, 0, record.is_folder, false});
    TRY(validate_entries(entries));
    for (const SourceRecord& record : records)
        if (same_path(destination, record.source))
            return fail("The destination archive is included in its own source selection");

    FolderFlushes folders;
    TRY(folders.make_folders(destination.parent_path()));
    platform::File file = TRY(platform::File::create_new(destination));
    folders.created(destination);
    const IdentityAndLinks created = TRY(read_identity(file));

    JobOutcome outcome;
    outcome.status = JobStatus::Completed;
    outcome.destination = destination.parent_path();
    outcome.created_archive = destination;
    const unsigned threads =
        options.threads != 0 ? options.threads : std::max(std::thread::hardware_concurrency(), 1u);
    Creation job{records, options.level, threads, 0, sink, cancel, outcome, {}};
    for (const SourceRecord& record : records)
        job.bytes_total += record.size;

    Status written = job.write(file);
    file.close();
    if (written) written = folders.flush();
    if (written) return outcome;
    remove_if_ours(destination, created.identity);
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
