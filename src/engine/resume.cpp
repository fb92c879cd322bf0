// Resume: prove that the journal belongs to this archive and destination, that every
// completed output is still exactly what was written, and that the archive is in a state
// the journal explains; then settle the interrupted step. Any doubt stops with a reason
// and changes nothing.
#include <algorithm>

#include "engine/entry_copy.hpp"
#include "engine/member_checks.hpp"
#include "engine/path_rules.hpp"
#include "engine/reclaim_steps.hpp"
#include "formats/quoted_name.hpp"
#include "formats/sha256.hpp"
#include "platform/filesystem.hpp"
#include "zip_layout/zip_layout.hpp"

namespace quarn::engine {
namespace {

std::string changed_output(const std::string& name) {
    return "Previously extracted output changed or is missing: " + formats::quoted_name(name) + ". Recovery stopped.";
}

Status verify_file(const Path& path, const OutputRecord& record, const CancelFlag& cancel,
                   ChunkBuffer& buffer) {
    const auto meta = platform::link_metadata(path);
    if (!meta || !meta->is_regular() || meta->size != record.size)
        return fail(changed_output(record.name));
    TRY(reject_links(path));
    platform::File file = TRY(platform::File::open_read(path));
    formats::Sha256 sha;
    if (cancel_requested(cancel)) return fail(Error::cancelled());
    for (;;) {
        const std::size_t n = TRY(file.read(buffer.span()));
        if (n == 0) break;
        sha.update(buffer.span().first(n));
        if (cancel_requested(cancel)) return fail(Error::cancelled());
    }
    // The program records lowercase digests; anything else was not written by it.
    if (formats::to_hex(sha.finish()) != record.sha256) return fail(changed_output(record.name));
    return {};
}

}  // namespace

Result<bool> at_checkpoint(const platform::File& source, const Journal& journal) {
    const platform::FileInfo info = TRY(source.info());
    if (info.size != journal.checkpoint_size) return false;
    return info.mtime_ns >= 0 &&
           static_cast<std::uint64_t>(info.mtime_ns) == journal.checkpoint_mtime;
}

Status verify_completed_outputs(const Path& destination, std::span<const OutputRecord> records,
                                const CancelFlag& cancel) {
    ChunkBuffer buffer;
    LinkCheck links;
    for (const OutputRecord& record : records) {
        const Path path = TRY(destination_path_for(destination, record.name, links));
        if (record.is_dir) {
            const auto meta = platform::link_metadata(path);
            if (!meta || !meta->is_directory())
                return fail("Previously extracted folder is missing: " +
                            formats::quoted_name(record.name));
            continue;
        }
        TRY(verify_file(path, record, cancel, buffer));
    }
    return {};
}

namespace {

Result<std::uint64_t> checkpoint_time(const platform::FileInfo& info) {
    if (info.mtime_ns < 0) return fail("The archive's last-write time is before 1970");
    return static_cast<std::uint64_t>(info.mtime_ns);
}

// The archive holds every byte a transaction keeps: not longer than at the checkpoint
// (a commit only ever shortens it; longer, it was written by someone else, and
// completing the cut would take their bytes), and its prefix unchanged.
Status check_transaction_source(const platform::File& source, const Journal& journal) {
    const Transaction& transaction = *journal.transaction;
    const std::uint64_t length = TRY(source.size());
    if (length > journal.checkpoint_size) return fail(std::string(kArchiveChanged));
    if (length < transaction.cutoff ||
        TRY(prefix_digest(source, transaction.prefix_length)) != transaction.prefix_sha256)
        return fail("Source data before the checkpoint changed. Recovery stopped.");
    return {};
}

// Version 1: completes the cut of the last pending member.
Status finish_first_version_commit(Journal& journal, platform::File& source, SourceGuard& guard) {
    const Transaction& transaction = *journal.transaction;
    const std::span<const zip_layout::RawEntry> survivors(journal.pending.data(),
                                                          journal.pending.size() - 1);
    TRY(zip_layout::commit_zip_metadata(source, survivors, transaction.cutoff, journal.comment));
    journal.pending.pop_back();
    journal.completed.push_back(transaction.output);
    journal.transaction.reset();
    journal.active.reset();
    const platform::FileInfo left = TRY(guard.record());
    journal.checkpoint_size = left.size;
    journal.checkpoint_mtime = TRY(checkpoint_time(left));
    return {};
}

// A journal of version 1 is settled as that version settles, then carried on as version
// 2: at its checkpoint the archive's directory describes the pending members, and the
// completed outputs, all verified, are kept as counts. The members keep the names the
// journal spells.
Status settle_first_version(Journal& journal, platform::File& source, SourceGuard& guard,
                            const CancelFlag& cancel, Remaining& remaining) {
    TRY(verify_completed_outputs(journal.destination, journal.completed, cancel));
    if (!journal.transaction) {
        if (!TRY(at_checkpoint(source, journal))) return fail(std::string(kArchiveChanged));
        TRY(settle_partial_output(journal));
        remaining.directory_offset = TRY(zip_layout::read_zip_directory(source)).directory_offset;
    } else {
        TRY(verify_completed_outputs(journal.destination,
                                     std::span(&journal.transaction->output, 1), cancel));
        TRY(check_transaction_source(source, journal));
        // Checking earlier outputs can take long: nobody may have written meanwhile.
        TRY(guard.check());
        remaining.directory_offset = journal.transaction->cutoff;
        TRY(finish_first_version_commit(journal, source, guard));
    }
    for (const OutputRecord& record : journal.completed) {
        ++journal.done_entries;
        if (!record.is_dir) ++journal.done_files;
        journal.done_bytes += record.size;
    }
    remaining.members = std::move(journal.pending);
    journal.pending.clear();
    journal.completed.clear();
    journal.version = kJournalVersion;
    return {};
}

}  // namespace

Result<std::span<const zip_layout::RawEntry>> step_members(
    std::span<const zip_layout::RawEntry> entries, const Step& step) {
    const auto first = std::find_if(entries.begin(), entries.end(),
                                    [&](const auto& e) { return e.header_offset >= step.cutoff; });
    const std::span<const zip_layout::RawEntry> members(first, entries.end());
    if (members.size() != step.count || members.front().header_offset != step.cutoff)
        return fail("Recovery step disagrees with ZIP metadata");
    return members;
}

namespace {

// The members that stay after the transaction's cut: kept in the journal, or the first
// of the archive's own directory, which the cut did not overwrite (the old directory
// while the file still has its checkpoint length, the new one once it is cut); both
// hash to what the transaction recorded.
Result<std::vector<zip_layout::RawEntry>> transaction_survivors(Journal& journal,
                                                                const platform::File& source) {
    const Transaction& transaction = *journal.transaction;
    if (!journal.pending.empty()) return std::move(journal.pending);
    if (transaction.survivors == 0) return std::vector<zip_layout::RawEntry>{};
    auto directory = zip_layout::read_zip_directory(source);
    if (!directory) return fail(std::string(kArchiveChanged));
    std::vector<zip_layout::RawEntry> survivors = std::move(directory->entries);
    const auto beyond = std::find_if(survivors.begin(), survivors.end(), [&](const auto& e) {
        return e.header_offset >= transaction.cutoff;
    });
    survivors.erase(beyond, survivors.end());
    if (survivors.size() != transaction.survivors ||
        survivors_digest(survivors) != transaction.survivors_sha256)
        return fail(std::string(kArchiveChanged));
    return survivors;
}

// Each output of the transaction is complete, under its temporary name or already under
// its own.
Status verify_step_outputs(const Journal& journal, const CancelFlag& cancel) {
    const Transaction& transaction = *journal.transaction;
    ChunkBuffer buffer;
    LinkCheck links;
    for (std::size_t i = 0; i < transaction.outputs.size(); ++i) {
        const OutputRecord& record = transaction.outputs[i];
        const Path output = TRY(destination_path_for(journal.destination, record.name, links));
        if (!record.is_dir) {
            const Path temporary =
                output.parent_path() / path_from_text(step_temporary_name(journal.step->nonce, i));
            if (platform::link_metadata(temporary)) {
                TRY(verify_file(temporary, record, cancel, buffer));
                continue;
            }
        }
        TRY(verify_completed_outputs(journal.destination, std::span(&record, 1), cancel));
    }
    return {};
}

Status settle_step(Journal& journal, platform::File& source, SourceGuard& guard,
                   const CancelFlag& cancel, Remaining& remaining) {
    if (!journal.transaction) {
        if (!TRY(at_checkpoint(source, journal))) return fail(std::string(kArchiveChanged));
        zip_layout::ZipLayout layout = TRY(zip_layout::read_zip_layout(source));
        TRY(check_reclaim_members(layout.entries));
        if (layout.entries.size() + journal.done_entries != journal.total_entries)
            return fail("Invalid recovery journal totals");
        if (journal.step) {
            const auto members = TRY(step_members(layout.entries, *journal.step));
            TRY(remove_step_temporaries(*journal.step, members, journal.destination));
            journal.step.reset();
        }
        remaining.members = std::move(layout.entries);
        remaining.directory_offset = layout.directory_offset;
        return {};
    }
    TRY(check_transaction_source(source, journal));
    std::vector<zip_layout::RawEntry> survivors = TRY(transaction_survivors(journal, source));
    TRY(verify_step_outputs(journal, cancel));
    NameFlusher names(journal.source.parent_path());
    remaining.directory_offset = journal.transaction->cutoff;
    TRY(finish_step(journal, survivors, source, guard, names));
    remaining.members = std::move(survivors);
    return {};
}

}  // namespace

Result<Journal> resume_journal(platform::File& source, const Path& archive, const Path& destination,
                               JournalWriter& writer, const CancelFlag& cancel, SourceGuard& guard,
                               Remaining& remaining) {
    Journal journal = TRY(read_journal(writer.path()));
    if (!same_path(journal.source, archive))
        return fail("Recovery journal belongs to another source archive");
    const IdentityAndLinks id = TRY(read_identity(source));
    if (id.identity != journal.source_identity)
        return fail("Recovery journal belongs to another source archive");
    if (!same_path(journal.destination, destination))
        return fail("Resume into the original destination folder: " +
                    path_text(journal.destination));
    // From here on the recorded spelling is used: it names the folder the outputs are in.
    if (journal.version == kFirstJournalVersion)
        TRY(settle_first_version(journal, source, guard, cancel, remaining));
    else
        TRY(settle_step(journal, source, guard, cancel, remaining));
    TRY(writer.write(journal));
    return journal;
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

}  // namespace quarn::engine
