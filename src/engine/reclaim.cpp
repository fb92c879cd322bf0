// The reclaim run. For the member that lies last in the file: check free space, announce
// the output in the journal, create it new, record its identity, copy and hash it,
// compare its CRC-32, flush it; then announce the cut (transaction with a digest of the
// archive's untouched prefix), rewrite the directory at the member's local header and
// cut the file, and record the checkpoint. Repeat until no member is left, then delete
// the journal. Every irreversible step is in the journal before it happens, so resume
// can settle any interruption. Every checkpoint also proves that no other program has
// written the archive meanwhile (SourceGuard), so a cut never takes another writer's bytes.
#include "engine/reclaim.hpp"

#include <algorithm>
#include <set>

#include "engine/entry_copy.hpp"
#include "engine/journal.hpp"
#include "engine/member_checks.hpp"
#include "engine/path_rules.hpp"
#include "engine/reclaim_steps.hpp"
#include "formats/quoted_name.hpp"
#include "formats/sha256.hpp"
#include "formats/zip_reader.hpp"
#include "platform/filesystem.hpp"
#include "zip_layout/zip_layout.hpp"

namespace quarn::engine {
namespace {

constexpr std::uint64_t kFreeSpaceMargin = 65'536;

std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) {
    return a > b ? a - b : 0;
}

std::uint64_t completed_bytes(const Journal& journal) {
    std::uint64_t sum = 0;
    for (const OutputRecord& record : journal.completed)
        sum += record.size;
    return sum;
}

Result<std::uint64_t> checkpoint_time(const platform::FileInfo& info) {
    if (info.mtime_ns < 0) return fail("The archive's last-write time is before 1970");
    return static_cast<std::uint64_t>(info.mtime_ns);
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

class ReclaimLoop {
public:
    ReclaimLoop(Journal& journal, JournalWriter& writer, platform::File& source, SourceGuard& guard,
                const ProgressSink& sink, const CancelFlag& cancel)
        : m_journal(journal),
          m_writer(writer),
          m_source(source),
          m_guard(guard),
          m_sink(sink),
          m_cancel(cancel) {}

    Status run() {
        for (;;) {
            // Checked before the cancel flag: a Stop during the last commit still completes.
            if (m_journal.pending.empty()) return remove_journal();
            const zip_layout::RawEntry entry = m_journal.pending.back();
            if (cancel_requested(m_cancel)) return fail(Error::cancelled());
            // At a checkpoint: stop here, with nothing in flight, if anyone else wrote.
            TRY(m_guard.check());

            const Path output = TRY(destination_path_for(m_journal.destination, entry.name));
            const Path parent = output.parent_path();
            if (parent.empty()) return fail("Missing destination parent");
            TRY(platform::make_folders(parent));

            const std::uint64_t length = TRY(m_source.size());
            ProgressUpdate progress =
                progress_record(Stage::Extract, "Writing directly to destination", entry.name);
            progress.bytes_done = completed_bytes(m_journal);
            progress.archive_size = length;
            progress.reclaimed = saturating_sub(m_journal.original_size, length);
            if (m_sink) m_sink(progress);

            const OutputRecord record = entry.is_dir ? TRY(extract_folder(entry, output))
                                                     : TRY(extract_file(entry, output, progress));
            TRY(commit(entry, record));
        }
    }

private:
    ProgressUpdate progress_record(Stage stage, std::string detail, const std::string& name) const {
        ProgressUpdate update;
        update.stage = stage;
        update.detail = std::move(detail);
        update.name = name;
        update.current = m_journal.completed.size() + 1;
        update.total = m_journal.total_entries;
        update.bytes_total = m_journal.total_size;
        return update;
    }

    // Opens the ZIP reader on a duplicate of the locked handle and checks that it sees
    // the member exactly as the recovery layout describes it. An archive another program
    // has just changed may fail here: that change is then the reason reported.
    Result<std::unique_ptr<formats::ByteReader>> open_member(const zip_layout::RawEntry& entry) {
        auto opened = open_listed_member(entry);
        if (!opened) TRY(m_guard.check());
        return opened;
    }

    // The reader names the member as its record decodes; a journal of an earlier version
    // may spell that name differently (zip_layout::is_recorded_name) and keeps its
    // spelling for the output.
    Result<std::unique_ptr<formats::ByteReader>> open_listed_member(
        const zip_layout::RawEntry& entry) {
        const zip_layout::RawEntry derived =
            TRY(zip_layout::parse_central_record(entry.raw_central));
        if (!TRY(zip_layout::is_recorded_name(entry.name, derived)))
            return fail("ZIP reader metadata disagrees with the recovery layout");
        formats::ZipReader reader = TRY(formats::ZipReader::open(TRY(m_source.duplicate())));
        const std::optional<std::size_t> index = reader.find(derived.name);
        const formats::ZipMemberInfo* info = index ? &reader.members()[*index] : nullptr;
        if (info == nullptr || info->name != derived.name || info->size != entry.size ||
            info->compressed_size != entry.compressed_size || info->crc32 != entry.crc32 ||
            info->header_offset != entry.header_offset)
            return fail("ZIP reader metadata disagrees with the recovery layout");
        return reader.open_member(*index);
    }

    Result<OutputRecord> extract_folder(const zip_layout::RawEntry& entry, const Path& output) {
        const std::unique_ptr<formats::ByteReader> member = TRY(open_member(entry));
        std::uint8_t byte = 0;
        const Result<std::size_t> read = member->read({&byte, 1});
        // The reader stops at the first byte beyond the declared size 0.
        if (!read && read.error().kind() == ErrorKind::LongerThanDeclared)
            return fail(with_context(read.error(), "A directory entry contains file payload"));
        if (TRY(read) != 0) return fail("A directory entry contains file payload");
        TRY(platform::make_folders(output));
        TRY(make_name_durable(output));
        return OutputRecord{entry.name, 0, true, ""};
    }

    Result<OutputRecord> extract_file(const zip_layout::RawEntry& entry, const Path& output,
                                      const ProgressUpdate& progress) {
        const std::uint64_t free = TRY(platform::free_space(output.parent_path()));
        // Besides the output, the journal writes ahead of the cut must fit: each new
        // journal is written in full beside the current one before it replaces it, and
        // with many members pending it can be larger than the member itself.
        const std::uint64_t needed =
            saturating_add(saturating_add(entry.size, kFreeSpaceMargin),
                           saturating_add(m_writer.size(), m_writer.size()));
        if (free < needed)
            return fail("Not enough free space for the next complete file (" +
                        std::to_string(entry.size) + " bytes): " + formats::quoted_name(entry.name));
        m_journal.active = Active{entry.name, std::nullopt};
        TRY(m_writer.write(m_journal));

        auto written = write_output(entry, output, progress);
        if (written) return written;
        // The output may be partly written: remove it when it is provably ours, and
        // record that nothing is in flight before reporting what went wrong.
        TRY(settle_partial_output(m_journal));
        TRY(m_writer.write(m_journal));
        return fail(std::move(written).error());
    }

    Result<OutputRecord> write_output(const zip_layout::RawEntry& entry, const Path& output,
                                      const ProgressUpdate& progress) {
        platform::File file = TRY(platform::File::create_new(output));
        const IdentityAndLinks created = TRY(read_identity(file));
        m_journal.active->identity = created.identity;
        TRY(m_writer.write(m_journal));
        const std::unique_ptr<formats::ByteReader> member = TRY(open_member(entry));
        // Another program waiting to open the archive stops the copy at the next chunk,
        // as Stop does: it waits for this run, and a large member takes a while.
        CancelFlag stop{cancel_requested(m_cancel)};
        const ProgressSink watched = [&](ProgressUpdate update) {
            if (m_sink) m_sink(std::move(update));
            if (cancel_requested(m_cancel) || m_guard.lease_broken()) stop.store(true);
        };
        auto copied = copy_entry_data(*member, file, entry.size, progress, watched, stop,
                                      m_buffer.span(), Digests::All);
        if (!copied && copied.error().is_cancelled() && !cancel_requested(m_cancel))
            return fail(std::string(kArchiveWanted));
        if (copied ? copied->crc32 != entry.crc32 : !copied.error().is_cancelled())
            TRY(m_guard.check());
        const DigestRecord digest = TRY(std::move(copied));
        if (digest.crc32 != entry.crc32) return fail("CRC verification failed: " + formats::quoted_name(entry.name));
        TRY(file.flush());
        TRY(make_name_durable(output));
        return OutputRecord{entry.name, digest.size, false, formats::to_hex(digest.sha256)};
    }

    // The run is over only when the journal's removal is on the device: otherwise a
    // power loss brings the journal back and the emptied archive asks for recovery.
    Status remove_journal() {
        TRY(platform::remove_file(m_writer.path()));
        return platform::flush_folder(m_writer.path().parent_path());
    }

    // Flushing an output covers its content, not its name. Before the archive gives up
    // its copy, the output's name and the name of every folder above it must be on the
    // device too, up to a folder whose name is known to be there: one flushed earlier in
    // this run, or a folder that holds the archive (the archive's own name is durable, so
    // theirs are). The walk does not stop at the destination: a destination made with
    // new parent folders, or left behind by a stopped run, is only reachable after a
    // power loss when those names were flushed as well.
    Status make_name_durable(const Path& output) {
        const Path archive_folder = m_journal.source.parent_path();
        for (Path item = output;; item = item.parent_path()) {
            if (item != output && !m_durable.insert(item).second) return {};
            if (contains(item, archive_folder)) return {};
            const Path folder = item.parent_path();
            if (folder.empty() || folder == item) return {};
            TRY(platform::flush_folder(folder));
        }
    }

    // Whether `folder` is `path` or one of its ancestors (both absolute and normal).
    static bool contains(const Path& folder, const Path& path) {
        return std::mismatch(folder.begin(), folder.end(), path.begin(), path.end()).first ==
               folder.end();
    }

    Status commit(const zip_layout::RawEntry& entry, const OutputRecord& record) {
        TRY(m_guard.check());
        const std::uint64_t cutoff = entry.header_offset;
        const std::uint64_t prefix_length = std::min(cutoff, kPrefixDigestLimit);
        const std::optional<Active> announced = m_journal.active;
        m_journal.transaction =
            Transaction{cutoff, record, prefix_length, TRY(prefix_digest(m_source, prefix_length))};
        m_journal.active.reset();
        TRY(m_writer.write(m_journal));
        if (auto unchanged = m_guard.check(); !unchanged) {
            // Nothing is cut. The journal goes back to what it said before the cut was
            // announced, so a resume compares the archive with the checkpoint and stops
            // as well, instead of completing the cut.
            m_journal.transaction.reset();
            m_journal.active = announced;
            TRY(m_writer.write(m_journal));
            return unchanged;
        }
        TRY(finish_commit(m_journal, m_source, m_guard));
        TRY(m_writer.write(m_journal));

        ProgressUpdate done =
            progress_record(Stage::Commit, "CRC verified; archive space reclaimed", entry.name);
        done.current = m_journal.completed.size();
        done.bytes_done = completed_bytes(m_journal);
        done.archive_size = m_journal.checkpoint_size;
        done.reclaimed = saturating_sub(m_journal.original_size, m_journal.checkpoint_size);
        if (m_sink) m_sink(std::move(done));
        return {};
    }

    Journal& m_journal;
    JournalWriter& m_writer;
    platform::File& m_source;
    SourceGuard& m_guard;
    const ProgressSink& m_sink;
    const CancelFlag& m_cancel;
    ChunkBuffer m_buffer;
    std::set<Path> m_durable;  // folders whose own names were flushed in this run
};

Result<Journal> start_new_run(platform::File& source, const Path& archive, const Path& destination,
                              JournalWriter& writer, const SourceGuard& guard) {
    auto parsed = zip_layout::read_zip_layout(source);
    // A TAR or any other file without a ZIP's signatures: say so before what the
    // layout's rules found.
    if (!parsed && !formats::shows_zip_signatures(source).value_or(true))
        return fail(with_context(std::move(parsed).error(),
                                 "Reclaim mode works on ZIP archives only"));
    zip_layout::ZipLayout layout = TRY(std::move(parsed));
    TRY(check_reclaim_members(layout.entries));
    TRY(check_journal_limit(archive, layout.entries, layout.comment));
    Journal journal;
    journal.pending = std::move(layout.entries);
    TRY(check_destination(destination, catalogue_of(journal.pending), archive));
    TRY(platform::make_folders(destination));
    const IdentityAndLinks id = TRY(read_identity(source));

    journal.version = 1;
    journal.source = archive;
    journal.source_identity = id.identity;
    journal.destination = destination;
    journal.original_size = layout.file_length;
    journal.checkpoint_size = layout.file_length;
    // The checkpoint is the archive the layout was read from, as recorded before.
    journal.checkpoint_mtime = TRY(checkpoint_time(guard.recorded()));
    journal.comment = std::move(layout.comment);
    for (const zip_layout::RawEntry& entry : journal.pending)
        journal.total_size += entry.size;
    journal.total_entries = journal.pending.size();
    TRY(guard.check());
    TRY(writer.write(journal));
    return journal;
}

JobOutcome outcome_of(const Journal& journal, JobStatus status, std::uint64_t length) {
    JobOutcome outcome;
    outcome.status = status;
    outcome.destination = journal.destination;
    for (const OutputRecord& record : journal.completed) {
        if (!record.is_dir) ++outcome.files;
        outcome.bytes += record.size;
    }
    outcome.archive_size = length;
    outcome.reclaimed = saturating_sub(journal.original_size, length);
    return outcome;
}

Result<JobOutcome> run_locked(platform::File& source, const Path& archive, const Path& destination,
                              const Path& journal_path, const ProgressSink& sink,
                              const CancelFlag& cancel) {
    // From here on the archive is read and written only through this handle and its
    // duplicates: opening it again by its path would break the lease.
    SourceGuard guard(source);
    TRY(guard.record());
    const IdentityAndLinks id = TRY(read_identity(source));
    if (id.links >= 2) return fail("Reclaim mode does not support hard-linked source archives.");

    JournalWriter writer(journal_path);
    // Only a journal that is provably absent starts a new run: one that exists but
    // cannot be queried must not be replaced by a fresh journal.
    const auto found = platform::metadata(journal_path);
    if (!found && !found.error().is_not_found()) return fail(found.error());
    Journal journal = found
                          ? TRY(resume_journal(source, archive, destination, writer, cancel, guard))
                          : TRY(start_new_run(source, archive, destination, writer, guard));
    TRY(check_destination(journal.destination, catalogue_of(journal.pending), archive));

    const Status loop = ReclaimLoop(journal, writer, source, guard, sink, cancel).run();
    if (!loop && !loop.error().is_cancelled()) return fail(loop.error());
    if (!loop) {
        TRY(settle_partial_output(journal));
        TRY(writer.write(journal));
    }
    const std::uint64_t length = TRY(source.size());
    return outcome_of(journal, loop ? JobStatus::Completed : JobStatus::Cancelled, length);
}

}  // namespace

Result<std::string> prefix_digest(const platform::File& source, std::uint64_t length) {
    std::vector<std::uint8_t> prefix(static_cast<std::size_t>(length));
    const std::size_t n = TRY(source.read_at(0, prefix));
    prefix.resize(n);
    return formats::sha256_hex(prefix);
}

Status finish_commit(Journal& journal, platform::File& source, SourceGuard& guard) {
    const Transaction& transaction = *journal.transaction;
    const std::span<const zip_layout::RawEntry> survivors(journal.pending.data(),
                                                          journal.pending.size() - 1);
    TRY(zip_layout::commit_zip_metadata(source, survivors, transaction.cutoff, journal.comment));
    journal.pending.pop_back();
    journal.completed.push_back(transaction.output);
    journal.transaction.reset();
    journal.active.reset();
    // What the commit left is the run's own change: the next checks compare with it.
    const platform::FileInfo left = TRY(guard.record());
    journal.checkpoint_size = left.size;
    journal.checkpoint_mtime = TRY(checkpoint_time(left));
    return {};
}

Status settle_partial_output(Journal& journal) {
    if (!journal.active) return {};
    const Path output = TRY(destination_path_for(journal.destination, journal.active->name));
    if (auto meta = platform::link_metadata(output); !meta) {
        if (!meta.error().is_not_found()) return fail(std::move(meta).error());
        journal.active.reset();
        return {};
    }
    const Identity found = TRY(path_identity(output));
    if (journal.active->identity && *journal.active->identity == found) {
        TRY(platform::remove_file(output));
        journal.active.reset();
        return {};
    }
    return fail("Inspect this partial file manually before resuming: " + path_text(output));
}

Result<JobOutcome> extract_reclaim(const Path& archive, const Path& destination,
                                   const ProgressSink& sink, const CancelFlag& cancel) {
    const Path journal_path = journal_path_for(archive);
    TRY(reject_links(journal_path));
    TRY(reject_links(archive));
    auto locked = platform::File::open_exclusive(archive);
    if (!locked)
        return fail(
            with_context(std::move(locked).error(),
                         "Cannot lock the source archive. Close other applications using it."));
    platform::File source = std::move(*locked);
    // Holding the archive keeps every other run on it out, so no journal of it is being
    // written: temporary journals beside it are what a crash left.
    remove_stale_temporaries(journal_path);
    auto outcome = run_locked(source, archive, destination, journal_path, sink, cancel);
    remove_stale_temporaries(journal_path);
    source.close();
    if (outcome || !outcome.error().is_cancelled()) return outcome;

    // Cancelled before the loop (while resume verified earlier outputs): nothing changed.
    JobOutcome stopped;
    stopped.status = JobStatus::Cancelled;
    stopped.destination = destination;
    stopped.archive_size = TRY(platform::metadata(archive)).size;
    return stopped;
}

}  // namespace quarn::engine
