// Standard extraction: every entry streams straight into its final place under the
// destination, created new, size-checked while written, CRC-checked by the ZIP reader,
// then handed to the flush pool, which flushes it while the next entries are written.
// Nothing is staged and nothing is renamed. Once every output is flushed, the folders
// that received new names are flushed once each, so a job that reports success has its
// files' names on the device as well as their data. Only flushed outputs are counted.
// Each output gets its member's time and mode before its flush; the folders the archive
// lists get theirs at the very end, when nothing more is written into them.
#include <algorithm>
#include <utility>
#include <vector>

#include "engine/entry_copy.hpp"
#include "engine/flush_pool.hpp"
#include "engine/folder_flushes.hpp"
#include "engine/member_metadata.hpp"
#include "engine/member_pass.hpp"
#include "engine/opening.hpp"
#include "engine/operations.hpp"
#include "engine/path_rules.hpp"
#include "engine/reclaim.hpp"
#include "platform/filesystem.hpp"

namespace quarn::engine {
namespace {

struct Extraction {
    const ArchiveSummary& summary;
    const EntrySelection& selection;
    // What progress counts: the chosen entries and their bytes.
    std::uint64_t chosen_entries;
    std::uint64_t chosen_bytes;
    std::uint64_t position = 0;
    std::uint64_t bytes_written = 0;
    const Path& destination;
    const ProgressSink& sink;
    const CancelFlag& cancel;
    JobOutcome& outcome;
    FolderFlushes& folders;
    FlushPool& flushes;
    ChunkBuffer buffer;
    // Folder entries whose folder this job made, with what to give them at the end.
    std::vector<std::pair<Path, MemberMetadata>> folder_metadata{};

    // Writes catalogue entry `index` from its data (not opened for folders).
    Status write_entry(std::size_t index, const OpenMemberData& open_data) {
        const ArchiveEntry& entry = summary.entries[index];
        if (!selection.selects(entry.name)) return {};
        // A failed flush ends the job before more is written that would only be removed.
        TRY(flushes.status());
        position += 1;
        // The folder bookkeeping refuses a link on the way, once per folder, and the
        // file is created without following one.
        const Path output = TRY(output_path_for(destination, entry.name));
        if (entry.is_dir) {
            TRY(folders.make_folders(output));
            // A folder that was there before the job keeps its own time and mode.
            if (folders.made(output)) folder_metadata.emplace_back(output, metadata_of(entry));
            return {};
        }
        TRY(folders.make_folders(output.parent_path()));
        ProgressUpdate progress = member_progress(
            summary, index, Stage::Extract, "Writing directly to destination", bytes_written);
        // Counted over the chosen entries, which may be fewer than the archive's.
        progress.current = position;
        progress.total = chosen_entries;
        progress.bytes_total = chosen_bytes;
        formats::ByteReader* data = TRY(open_data());
        FinishedOutput finished = TRY(write_unflushed_file(*data, output, entry.size, progress, sink,
                                                           cancel, buffer.span(), metadata_of(entry)));
        folders.created(output);
        bytes_written += finished.size;
        // The output is finished here: all its data written and checked. Whatever an
        // output still needs before it is made durable belongs at this point; from here
        // on it is the flush pool's.
        return flushes.submit(std::move(finished));
    }

    // Inner folders first: bits that close a folder must not keep the ones inside it
    // from being reached.
    Status apply_folder_metadata_at_end() {
        std::sort(folder_metadata.begin(), folder_metadata.end(),
                  [](const auto& a, const auto& b) { return a.first > b.first; });
        for (const auto& [folder, metadata] : folder_metadata)
            TRY(apply_folder_metadata(folder, metadata));
        return {};
    }
};

Result<JobOutcome> extract_standard(const Path& archive, const Path& destination,
                                    const EntrySelection& selection, const ProgressSink& sink,
                                    const CancelFlag& cancel) {
    if (platform::metadata(journal_path_for(archive)))
        return fail(
            "This archive has an unfinished reclaim operation. Use reclaim mode to resume.");
    const ArchiveSummary summary = TRY(open_archive(path_text(archive)));
    TRY(refuse_overlapping_members(summary));
    std::uint64_t chosen_entries = summary.entries.size();
    std::uint64_t chosen_bytes = summary.unpacked_size;
    if (selection.everything()) {
        TRY(check_destination(destination, summary.entries, archive));
    } else {
        std::vector<ArchiveEntry> chosen;
        chosen_bytes = 0;
        for (const ArchiveEntry& entry : summary.entries)
            if (selection.selects(entry.name)) {
                chosen.push_back(entry);
                if (!entry.is_dir) chosen_bytes += entry.size;
            }
        if (chosen.empty()) return fail("No entry matches the selection");
        chosen_entries = chosen.size();
        TRY(check_destination(destination, chosen, archive));
    }
    FolderFlushes folders;
    TRY(folders.make_folders(destination));

    JobOutcome outcome;
    outcome.status = JobStatus::Completed;
    outcome.destination = destination;
    outcome.archive_size = summary.archive_size;
    FlushPool flushes;
    Extraction job{summary, selection, chosen_entries, chosen_bytes, 0,       0,  destination,
                   sink,    cancel,    outcome,        folders,      flushes, {}};
    Status pass = for_each_member(summary, TarMatch::Entry, cancel,
                                  [&](std::size_t index, const OpenMemberData& open_data) {
                                      return job.write_entry(index, open_data);
                                  });
    const bool cancelled = !pass && pass.error().is_cancelled();
    if (cancelled) {
        // A stop keeps only what is already on the device.
        flushes.abandon();
    } else if (Status flushed = flushes.drain(); !flushed && pass) {
        pass = std::move(flushed);
    }
    outcome.files = flushes.flushed_files();
    outcome.bytes = flushes.flushed_bytes();
    if (!pass && !cancelled) {
        // The files flushed before the failure stay (they are complete); their names
        // are flushed as well, but the failure is what the job reports.
        (void)folders.flush();
        return fail(pass.error());
    }
    TRY(folders.flush());
    if (cancelled) {
        outcome.status = JobStatus::Cancelled;
        return outcome;
    }
    TRY(job.apply_folder_metadata_at_end());
    return outcome;
}

}  // namespace

Result<JobOutcome> extract_archive(std::string_view archive_text, std::string_view destination_text,
                                   bool reclaim, const ProgressSink& sink,
                                   const CancelFlag& cancel) {
    const Path archive = TRY(make_absolute(archive_text));
    const Path destination = TRY(make_absolute(destination_text));
    if (reclaim) return extract_reclaim(archive, destination, sink, cancel);
    return extract_standard(archive, destination, EntrySelection{}, sink, cancel);
}

Result<JobOutcome> extract_selected(std::string_view archive_text,
                                    std::string_view destination_text, bool reclaim,
                                    const EntrySelection& selection, const ProgressSink& sink,
                                    const CancelFlag& cancel) {
    if (reclaim && !selection.everything())
        return fail("Reclaim mode always extracts the whole archive");
    const Path archive = TRY(make_absolute(archive_text));
    const Path destination = TRY(make_absolute(destination_text));
    if (reclaim) return extract_reclaim(archive, destination, sink, cancel);
    return extract_standard(archive, destination, selection, sink, cancel);
}

}  // namespace quarn::engine
