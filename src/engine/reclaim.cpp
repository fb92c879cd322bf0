// The reclaim run, one step at a time. A step takes the last members of the file, as many
// as free space allows and as keep its fixed costs small next to the data it moves:
// announce the step (its first member and a random nonce) in the journal, write each
// member's output new under a temporary name made from the nonce, check its CRC-32 and
// flush it (while the next ones are written); once all are flushed, record the
// transaction (the outputs' digests, a digest of the archive's untouched prefix, and
// where the members that stay are described), give the outputs their names, rewrite the
// directory at the step's first local header and cut the file, and record the
// checkpoint. Three journal writes per step, whatever its size; the journal holds no
// list that grows with the archive, since at a checkpoint the archive's own directory
// describes every pending member. Every irreversible action is in the journal before it
// happens, so resume can settle any interruption. Every checkpoint also proves that no
// other program has written the archive meanwhile (SourceGuard), so a cut never takes
// another writer's bytes.
#include "engine/reclaim.hpp"

#include <algorithm>
#include <random>
#include <set>
#include <unordered_map>

#include "engine/entry_copy.hpp"
#include "engine/flush_pool.hpp"
#include "engine/integrity.hpp"
#include "engine/journal.hpp"
#include "engine/journal_json.hpp"
#include "engine/member_metadata.hpp"
#include "engine/member_checks.hpp"
#include "engine/path_rules.hpp"
#include "engine/reclaim_digest.hpp"
#include "engine/reclaim_plan.hpp"
#include "engine/reclaim_steps.hpp"
#include "formats/quoted_name.hpp"
#include "formats/sha256.hpp"
#include "formats/zip_reader.hpp"
#include "platform/filesystem.hpp"
#include "zip_layout/zip_layout.hpp"

namespace quarn::engine {
namespace {

std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) {
    return a > b ? a - b : 0;
}

Result<std::uint64_t> checkpoint_time(const platform::FileInfo& info) {
    if (info.mtime_ns < 0) return fail("The archive's last-write time is before 1970");
    return static_cast<std::uint64_t>(info.mtime_ns);
}

// The reader a step reads its members with, and where it lists each of them.
struct StepReader {
    formats::ZipReader zip;
    std::vector<std::size_t> index;  // of the step's member i in zip.members()
};

// 128 random bits: no other program can have made a name from them before they are
// announced.
std::string make_nonce() {
    std::random_device device;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string nonce;
    for (int word = 0; word < 4; ++word) {
        std::uint32_t bits = device();
        for (int digit = 0; digit < 8; ++digit, bits >>= 4)
            nonce.push_back(kHex[bits & 15u]);
    }
    return nonce;
}

class ReclaimLoop {
public:
    ReclaimLoop(Journal& journal, Remaining& remaining, JournalWriter& writer,
                platform::File& source, SourceGuard& guard, const ProgressSink& sink,
                const CancelFlag& cancel, const ReclaimPacing& pacing)
        : m_journal(journal),
          m_pending(remaining.members),
          m_writer(writer),
          m_source(source),
          m_guard(guard),
          m_sink(sink),
          m_cancel(cancel),
          m_pacing(pacing),
          m_names(journal.source.parent_path()),
          m_at_start{journal.done_entries, journal.done_bytes},
          m_directory_offset(remaining.directory_offset) {
        for (const zip_layout::RawEntry& entry : m_pending) {
            m_directory_size += entry.raw_central.size();
            m_pending_bound += journal_bound(entry);
        }
    }

    Status run() {
        for (;;) {
            // Checked before the cancel flag: a Stop during the last commit still completes.
            if (m_pending.empty()) {
                TRY(apply_folder_times());
                return remove_journal();
            }
            if (cancel_requested(m_cancel)) return fail(Error::cancelled());
            // At a checkpoint: stop here, with nothing in flight, if anyone else wrote.
            TRY(m_guard.check());
            const std::size_t first = TRY(plan_step());
            TRY(run_step(first));
        }
    }

private:
    ProgressUpdate progress_record(Stage stage, std::string detail, const std::string& name,
                                   std::uint64_t done_entries, std::uint64_t done_bytes) const {
        ProgressUpdate update;
        update.stage = stage;
        update.detail = std::move(detail);
        update.name = name;
        update.current = done_entries;
        update.total = m_journal.total_entries;
        update.bytes_done = done_bytes;
        update.bytes_total = m_journal.total_size;
        update.entries_at_start = m_at_start.entries;
        update.bytes_at_start = m_at_start.bytes;
        return update;
    }

    // The index of the step's first member (reclaim_plan.hpp); the step ends at the
    // last member.
    Result<std::size_t> plan_step() {
        TRY(platform::make_folders(m_journal.destination));
        PlanInput input;
        input.pending = m_pending;
        input.directory_offset = m_directory_offset;
        input.directory_size = m_directory_size;
        input.pending_bound = m_pending_bound;
        input.end_records = end_records_size(m_journal.comment.size());
        input.journal_size = m_writer.size();
        input.free = TRY(platform::free_space(m_journal.destination));
        return TRY(engine::plan_step(input, m_pacing)).first;
    }

    Status run_step(std::size_t first) {
        const std::span<const zip_layout::RawEntry> members(m_pending.data() + first,
                                                            m_pending.size() - first);
        std::vector<Path> outputs;
        outputs.reserve(members.size());
        // Each folder once per step: a step of thousands of files puts many in each.
        std::set<Path> parents;
        LinkCheck links;
        for (const zip_layout::RawEntry& entry : members) {
            outputs.push_back(TRY(destination_path_for(m_journal.destination, entry.name, links)));
            const Path parent = outputs.back().parent_path();
            if (parent.empty()) return fail("Missing destination parent");
            if (parents.insert(parent).second) TRY(platform::make_folders(parent));
        }
        m_journal.step = Step{make_nonce(), members.front().header_offset, members.size()};
        TRY(m_writer.write(m_journal));

        auto written = write_outputs(members, outputs);
        // The transaction will say the outputs exist: their names must be on the device.
        if (written) {
            if (auto durable = m_names.flush(outputs); !durable) written = fail(durable.error());
        }
        if (written) {
            if (auto unchanged = m_guard.check(); !unchanged) written = fail(unchanged.error());
        }
        if (!written) return abandon_step(members, std::move(written).error());
        TRY(commit(first, std::move(*written)));
        return {};
    }

    // Outputs may be partly written: they bear this step's temporary names, so they are
    // provably ours; remove them and record that nothing is in flight before reporting
    // what went wrong.
    Status abandon_step(std::span<const zip_layout::RawEntry> members, Error why) {
        TRY(remove_step_temporaries(*m_journal.step, members, m_journal.destination));
        m_journal.step.reset();
        TRY(m_writer.write(m_journal));
        return fail(std::move(why));
    }

    // Opens the ZIP reader once for the step, on a duplicate of the locked handle, and
    // checks that it sees every member exactly as the layout describes it. An archive
    // another program has just changed may fail here: that change is then the reason
    // reported.
    Result<StepReader> open_reader(std::span<const zip_layout::RawEntry> members) {
        auto opened = open_checked_reader(members);
        if (!opened) TRY(m_guard.check());
        return opened;
    }

    Result<StepReader> open_checked_reader(std::span<const zip_layout::RawEntry> members) {
        StepReader step{TRY(formats::ZipReader::open(TRY(m_source.duplicate()))), {}};
        // The reader's first member of each of the step's names, found in one pass over
        // its list: a lookup per member would cost the whole list for each.
        std::vector<std::string> names;
        names.reserve(members.size());
        for (const zip_layout::RawEntry& entry : members) {
            const zip_layout::RawEntry derived =
                TRY(zip_layout::parse_central_record(entry.raw_central));
            // A journal of an earlier version may spell a name differently
            // (zip_layout::is_recorded_name) and keeps its spelling for the output.
            if (!TRY(zip_layout::is_recorded_name(entry.name, derived)))
                return fail("ZIP reader metadata disagrees with the recovery layout");
            names.push_back(derived.name);
        }
        std::unordered_map<std::string_view, std::size_t> found;
        for (const std::string& name : names)
            found.emplace(name, SIZE_MAX);
        const std::vector<formats::ZipMemberInfo>& listed = step.zip.members();
        for (std::size_t i = 0; i < listed.size(); ++i)
            if (auto at = found.find(listed[i].name); at != found.end() && at->second == SIZE_MAX)
                at->second = i;
        step.index.reserve(members.size());
        for (std::size_t i = 0; i < members.size(); ++i) {
            const zip_layout::RawEntry& entry = members[i];
            const std::size_t index = found.at(names[i]);
            const formats::ZipMemberInfo* info = index != SIZE_MAX ? &listed[index] : nullptr;
            if (info == nullptr || info->name != names[i] || info->size != entry.size ||
                info->compressed_size != entry.compressed_size || info->crc32 != entry.crc32 ||
                info->header_offset != entry.header_offset)
                return fail("ZIP reader metadata disagrees with the recovery layout");
            step.index.push_back(index);
        }
        return step;
    }

    // The step's outputs in file order, each complete and flushed under its temporary
    // name. Each is handed to a flush pool once written and checked, so its flush runs
    // while the next members are written; the step waits for all of them before anything
    // names them. After a failure or a stop the pool removes what it has not flushed, and
    // abandon_step the rest. Progress is reported per member, last member first.
    Result<std::vector<OutputRecord>> write_outputs(std::span<const zip_layout::RawEntry> members,
                                                    std::span<const Path> outputs) {
        StepReader reader = TRY(open_reader(members));
        FlushPool flushes;
        auto written = write_unflushed(reader, members, outputs, flushes);
        if (!written) {
            flushes.abandon();
            return written;
        }
        TRY(flushes.drain());
        return written;
    }

    Result<std::vector<OutputRecord>> write_unflushed(StepReader& reader,
                                                      std::span<const zip_layout::RawEntry> members,
                                                      std::span<const Path> outputs,
                                                      FlushPool& flushes) {
        std::vector<OutputRecord> records(members.size());
        std::uint64_t done_entries = m_journal.done_entries;
        std::uint64_t done_bytes = m_journal.done_bytes;
        for (std::size_t i = members.size(); i-- > 0;) {
            // A failed flush ends the step before more is written that would only go.
            TRY(flushes.status());
            const zip_layout::RawEntry& entry = members[i];
            ProgressUpdate progress =
                progress_record(Stage::Extract, "Writing directly to destination", entry.name,
                                done_entries, done_bytes);
            progress.current = done_entries + 1;
            progress.archive_size = m_journal.checkpoint_size;
            progress.reclaimed = saturating_sub(m_journal.original_size, m_journal.checkpoint_size);
            if (m_sink) m_sink(progress);
            const Path temporary = outputs[i].parent_path() /
                                   path_from_text(step_temporary_name(m_journal.step->nonce, i));
            records[i] = entry.is_dir
                             ? TRY(extract_folder(reader, i, entry, outputs[i]))
                             : TRY(extract_file(reader, i, entry, temporary, progress, flushes));
            ++done_entries;
            done_bytes += records[i].size;
        }
        return records;
    }

    // The step's member `i`.
    Result<std::unique_ptr<formats::ByteReader>> open_member(StepReader& reader, std::size_t i) {
        auto opened = reader.zip.open_member(reader.index[i]);
        if (!opened) TRY(m_guard.check());
        return opened;
    }

    Result<OutputRecord> extract_folder(StepReader& reader, std::size_t i,
                                        const zip_layout::RawEntry& entry, const Path& output) {
        const std::unique_ptr<formats::ByteReader> member = TRY(open_member(reader, i));
        std::uint8_t byte = 0;
        const Result<std::size_t> read = member->read({&byte, 1});
        // The reader stops at the first byte beyond the declared size 0.
        if (!read && read.error().kind() == ErrorKind::LongerThanDeclared)
            return fail(with_context(read.error(), "A directory entry contains file payload"));
        if (TRY(read) != 0) return fail("A directory entry contains file payload");
        TRY(platform::make_folders(output));
        // Given at the end of the run: the files of later steps still go into it.
        m_folder_times.emplace_back(output, TRY(metadata_of_central_record(entry.raw_central)));
        return OutputRecord{entry.name, 0, true, ""};
    }

    // The folder members' times and modes, inner folders first, once nothing more is
    // written into them. Only this run's: a run that was stopped leaves the folders it
    // made with the time they were written.
    Status apply_folder_times() {
        std::sort(m_folder_times.begin(), m_folder_times.end(),
                  [](const auto& a, const auto& b) { return a.first > b.first; });
        for (const auto& [folder, metadata] : m_folder_times)
            TRY(apply_folder_metadata(folder, metadata));
        m_folder_times.clear();
        return {};
    }

    Result<OutputRecord> extract_file(StepReader& reader, std::size_t i,
                                      const zip_layout::RawEntry& entry, const Path& temporary,
                                      const ProgressUpdate& progress, FlushPool& flushes) {
        platform::File file = TRY(platform::File::create_new(temporary));
        const std::uint64_t opened = open_order();
        const std::unique_ptr<formats::ByteReader> member = TRY(open_member(reader, i));
        // Another program waiting to open the archive stops the copy at the next chunk,
        // as Stop does: it waits for this run, and a large member takes a while.
        CancelFlag stop{cancel_requested(m_cancel)};
        const ProgressSink watched = [&](ProgressUpdate update) {
            if (m_sink) m_sink(std::move(update));
            if (cancel_requested(m_cancel) || m_guard.lease_broken()) stop.store(true);
        };
        // The member's time and mode go on with the data, before its one flush.
        const MemberMetadata metadata = TRY(metadata_of_central_record(entry.raw_central));
        m_digests.begin();
        auto copied = [&]() -> Result<DigestRecord> {
            DigestingReader digesting(*member, m_digests);
            const DigestRecord sized = TRY(copy_entry_data(digesting, file, entry.size, progress,
                                                           watched, stop, m_buffer.span(),
                                                           Digests::SizeOnly, metadata));
            return m_digests.finish(sized.size);
        }();
        if (!copied && copied.error().is_cancelled() && !cancel_requested(m_cancel))
            return fail(std::string(kArchiveWanted));
        if (copied ? copied->crc32 != entry.crc32 : !copied.error().is_cancelled())
            TRY(m_guard.check());
        const DigestRecord digest = TRY(std::move(copied));
        if (digest.crc32 != entry.crc32)
            return fail("CRC verification failed: " + formats::quoted_name(entry.name));
        TRY(flushes.submit(FinishedOutput{std::move(file), temporary, digest.size, opened}));
        return OutputRecord{entry.name, digest.size, false, formats::to_hex(digest.sha256)};
    }

    // The run is over only when the journal's removal is on the device: otherwise a
    // power loss brings the journal back and the emptied archive asks for recovery.
    Status remove_journal() {
        TRY(platform::remove_file(m_writer.path()));
        return platform::flush_folder(m_writer.path().parent_path());
    }

    // Where the commit can find the records of the members that stay when it is
    // interrupted: in the archive's own directory, as long as the new directory, written
    // at the cutoff, ends before the old one begins; otherwise in the journal.
    Transaction transaction_for(std::size_t first, std::vector<OutputRecord> outputs,
                                std::string prefix_sha256) {
        const std::span<const zip_layout::RawEntry> survivors(m_pending.data(), first);
        Transaction transaction;
        transaction.cutoff = m_pending[first].header_offset;
        transaction.prefix_length = std::min(transaction.cutoff, kPrefixDigestLimit);
        transaction.prefix_sha256 = std::move(prefix_sha256);
        transaction.outputs = std::move(outputs);
        transaction.survivors = survivors.size();
        std::uint64_t survivors_size = 0;
        for (const zip_layout::RawEntry& entry : survivors)
            survivors_size += entry.raw_central.size();
        if (survivors.empty() ||
            survivors_fit(transaction.cutoff, survivors_size, m_directory_offset,
                          end_records_size(m_journal.comment.size()))) {
            transaction.survivors_sha256 = survivors_digest(survivors);
        } else {
            m_journal.pending.assign(survivors.begin(), survivors.end());
        }
        return transaction;
    }

    Status commit(std::size_t first, std::vector<OutputRecord> outputs) {
        const std::uint64_t cutoff = m_pending[first].header_offset;
        std::string prefix = TRY(prefix_digest(m_source, std::min(cutoff, kPrefixDigestLimit)));
        m_journal.transaction = transaction_for(first, std::move(outputs), std::move(prefix));
        TRY(m_writer.write(m_journal));
        if (auto unchanged = m_guard.check(); !unchanged) {
            // Nothing is cut. The journal goes back to what it said before the cut was
            // announced, so a resume compares the archive with the checkpoint and stops
            // as well, instead of completing the cut; then the outputs go.
            m_journal.transaction.reset();
            m_journal.pending.clear();
            TRY(m_writer.write(m_journal));
            return abandon_step(std::span(m_pending).subspan(first), std::move(unchanged).error());
        }
        const std::span<const zip_layout::RawEntry> survivors(m_pending.data(), first);
        TRY(finish_step(m_journal, survivors, m_source, m_guard, m_names));
        TRY(m_writer.write(m_journal));
        for (std::size_t i = first; i < m_pending.size(); ++i) {
            m_directory_size -= m_pending[i].raw_central.size();
            m_pending_bound -= journal_bound(m_pending[i]);
        }
        const std::string name = m_pending[first].name;
        m_directory_offset = cutoff;
        m_pending.resize(first);

        ProgressUpdate done =
            progress_record(Stage::Commit, "CRC verified; archive space reclaimed", name,
                            m_journal.done_entries, m_journal.done_bytes);
        done.archive_size = m_journal.checkpoint_size;
        done.reclaimed = saturating_sub(m_journal.original_size, m_journal.checkpoint_size);
        if (m_sink) m_sink(std::move(done));
        return {};
    }

    struct AtStart {
        std::uint64_t entries = 0;
        std::uint64_t bytes = 0;
    };

    Journal& m_journal;
    std::vector<zip_layout::RawEntry>& m_pending;
    JournalWriter& m_writer;
    platform::File& m_source;
    SourceGuard& m_guard;
    const ProgressSink& m_sink;
    const CancelFlag& m_cancel;
    const ReclaimPacing& m_pacing;
    NameFlusher m_names;
    AtStart m_at_start;
    std::uint64_t m_directory_offset;    // where the archive's directory begins
    std::uint64_t m_directory_size = 0;  // of the pending members' central records
    std::uint64_t m_pending_bound = 0;   // the most journal text they take
    ChunkBuffer m_buffer;
    DigestBehind m_digests;  // hashes m_buffer's chunks while they are written
    std::vector<std::pair<Path, MemberMetadata>> m_folder_times;
};

Result<Journal> start_new_run(platform::File& source, const Path& archive, const Path& destination,
                              JournalWriter& writer, const SourceGuard& guard,
                              const ProgressSink& sink, const CancelFlag& cancel,
                              Remaining& remaining) {
    auto parsed = zip_layout::read_zip_layout(source);
    // A TAR or any other file without a ZIP's signatures: say so before what the
    // layout's rules found.
    if (!parsed && !formats::shows_zip_signatures(source).value_or(true))
        return fail(with_context(std::move(parsed).error(),
                                 "Reclaim mode works on ZIP archives only"));
    zip_layout::ZipLayout layout = TRY(std::move(parsed));
    TRY(check_reclaim_members(layout.entries));
    TRY(check_destination(destination, catalogue_of(layout.entries), archive));
    // A damaged member would stop the run at its CRC for ever, after the members behind
    // it were cut; standard extraction would then refuse the archive for its journal. So
    // every member is proven readable before anything is written or cut.
    TRY(test_locked_zip(source, archive, sink, cancel));
    TRY(platform::make_folders(destination));
    const IdentityAndLinks id = TRY(read_identity(source));

    Journal journal;
    journal.source = archive;
    journal.source_identity = id.identity;
    journal.destination = destination;
    journal.original_size = layout.file_length;
    journal.checkpoint_size = layout.file_length;
    // The checkpoint is the archive the layout was read from, as recorded before.
    journal.checkpoint_mtime = TRY(checkpoint_time(guard.recorded()));
    journal.comment = std::move(layout.comment);
    for (const zip_layout::RawEntry& entry : layout.entries)
        journal.total_size += entry.size;
    journal.total_entries = layout.entries.size();
    remaining.members = std::move(layout.entries);
    remaining.directory_offset = layout.directory_offset;
    TRY(guard.check());
    TRY(writer.write(journal));
    return journal;
}

JobOutcome outcome_of(const Journal& journal, JobStatus status, std::uint64_t length) {
    JobOutcome outcome;
    outcome.status = status;
    outcome.destination = journal.destination;
    outcome.files = journal.done_files;
    outcome.bytes = journal.done_bytes;
    outcome.archive_size = length;
    outcome.reclaimed = saturating_sub(journal.original_size, length);
    return outcome;
}

Result<JobOutcome> run_locked(platform::File& source, const Path& archive, const Path& destination,
                              const Path& journal_path, const ProgressSink& sink,
                              const CancelFlag& cancel, const ReclaimPacing& pacing) {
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
    Remaining remaining;
    Journal journal =
        found ? TRY(resume_journal(source, archive, destination, writer, cancel, guard, remaining))
              : TRY(start_new_run(source, archive, destination, writer, guard, sink, cancel,
                                  remaining));
    TRY(check_destination(journal.destination, catalogue_of(remaining.members), archive));

    const Status ran =
        ReclaimLoop(journal, remaining, writer, source, guard, sink, cancel, pacing).run();
    if (!ran && !ran.error().is_cancelled()) return fail(ran.error());
    const std::uint64_t length = TRY(source.size());
    return outcome_of(journal, ran ? JobStatus::Completed : JobStatus::Cancelled, length);
}

}  // namespace

Result<std::string> prefix_digest(const platform::File& source, std::uint64_t length) {
    std::vector<std::uint8_t> prefix(static_cast<std::size_t>(length));
    const std::size_t n = TRY(source.read_at(0, prefix));
    prefix.resize(n);
    return formats::sha256_hex(prefix);
}

std::string survivors_digest(std::span<const zip_layout::RawEntry> survivors) {
    formats::Sha256 sha;
    for (const zip_layout::RawEntry& entry : survivors)
        sha.update(entry.raw_central);
    return formats::to_hex(sha.finish());
}

NameFlusher::NameFlusher(Path archive_folder) : m_archive_folder(std::move(archive_folder)) {}

// Whether `folder` is `path` or one of its ancestors (both absolute and normal).
static bool contains(const Path& folder, const Path& path) {
    return std::mismatch(folder.begin(), folder.end(), path.begin(), path.end()).first ==
           folder.end();
}

Status NameFlusher::flush(std::span<const Path> outputs) {
    std::set<Path> folders;
    for (const Path& output : outputs)
        folders.insert(output.parent_path());
    for (const Path& folder : folders) {
        if (folder.empty()) continue;
        TRY(platform::flush_folder(folder));
        for (Path item = folder;; item = item.parent_path()) {
            if (!m_durable.insert(item).second) break;
            if (contains(item, m_archive_folder)) break;
            const Path parent = item.parent_path();
            if (parent.empty() || parent == item) break;
            TRY(platform::flush_folder(parent));
        }
    }
    return {};
}

Status finish_step(Journal& journal, std::span<const zip_layout::RawEntry> survivors,
                   platform::File& source, SourceGuard& guard, NameFlusher& names) {
    const Transaction& transaction = *journal.transaction;
    const Step& step = *journal.step;
    TRY(guard.check());
    TRY(zip_layout::commit_zip_metadata(source, survivors, transaction.cutoff, journal.comment));
    // What the commit left is the run's own change: the next checks compare with it.
    const platform::FileInfo left = TRY(guard.record());
    journal.checkpoint_size = left.size;
    journal.checkpoint_mtime = TRY(checkpoint_time(left));
    // The outputs are complete and durable under their temporary names; the journal
    // still lists them, so they get their own names after the cut.
    std::vector<Path> outputs;
    outputs.reserve(transaction.outputs.size());
    LinkCheck links;
    for (std::size_t i = 0; i < transaction.outputs.size(); ++i) {
        const OutputRecord& record = transaction.outputs[i];
        outputs.push_back(TRY(destination_path_for(journal.destination, record.name, links)));
        if (record.is_dir) continue;
        const Path temporary =
            outputs.back().parent_path() / path_from_text(step_temporary_name(step.nonce, i));
        auto there = platform::link_metadata(temporary);
        if (!there && !there.error().is_not_found()) return fail(std::move(there).error());
        // Never replaces a file: a name taken meanwhile stops the run here.
        if (there) TRY(platform::rename_new(temporary, outputs.back()));
    }
    TRY(names.flush(outputs));
    for (const OutputRecord& record : transaction.outputs) {
        ++journal.done_entries;
        if (!record.is_dir) ++journal.done_files;
        journal.done_bytes += record.size;
    }
    journal.pending.clear();
    journal.transaction.reset();
    journal.step.reset();
    return {};
}

Status remove_step_temporaries(const Step& step, std::span<const zip_layout::RawEntry> members,
                               const Path& destination) {
    LinkCheck links;
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (members[i].is_dir) continue;
        const Path output = TRY(destination_path_for(destination, members[i].name, links));
        const Path temporary =
            output.parent_path() / path_from_text(step_temporary_name(step.nonce, i));
        auto meta = platform::link_metadata(temporary);
        if (!meta) {
            if (!meta.error().is_not_found()) return fail(std::move(meta).error());
            continue;
        }
        if (!meta->is_regular())
            return fail("Inspect this partial file manually before resuming: " +
                        path_text(temporary));
        TRY(platform::remove_file(temporary));
    }
    return {};
}

Result<platform::File> lock_archive(const Path& archive) {
    auto locked = platform::File::open_exclusive(archive);
    if (!locked)
        return fail(
            with_context(std::move(locked).error(),
                         "Cannot lock the source archive. Close other applications using it."));
    return locked;
}

Result<JobOutcome> extract_reclaim(const Path& archive, const Path& destination,
                                   const ProgressSink& sink, const CancelFlag& cancel,
                                   const ReclaimPacing& pacing) {
    const Path journal_path = journal_path_for(archive);
    TRY(reject_links(journal_path));
    TRY(reject_links(archive));
    platform::File source = TRY(lock_archive(archive));
    // Holding the archive keeps every other run on it out, so no journal of it is being
    // written: temporary journals beside it are what a crash left.
    remove_stale_temporaries(journal_path);
    auto outcome = run_locked(source, archive, destination, journal_path, sink, cancel, pacing);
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
