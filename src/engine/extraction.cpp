// Standard extraction: every entry streams straight into its final place under the
// destination, created new, size-checked while written, CRC-checked by the ZIP reader,
// then handed to the flush pool, which flushes it while the next entries are written.
// A small entry is read whole first, and the pool creates and writes its output too.
// Nothing is staged and nothing is renamed. Once every output is flushed, the folders
// that received new names are flushed once each, so a job that reports success has its
// files' names on the device as well as their data. Only flushed outputs are counted.
// Each output gets its member's time and mode before its flush; the folders the archive
// lists get theirs at the very end, when nothing more is written into them. A TAR from a
// stream is written the same way, each member checked when it arrives.
#include <algorithm>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "engine/entry_copy.hpp"
#include "engine/flush_pool.hpp"
#include "engine/folder_flushes.hpp"
#include "engine/member_metadata.hpp"
#include "engine/member_pass.hpp"
#include "engine/opening.hpp"
#include "engine/operations.hpp"
#include "engine/path_rules.hpp"
#include "engine/reclaim.hpp"
#include "engine/tar_stream.hpp"
#include "platform/filesystem.hpp"

namespace quarn::engine {
namespace {

// What writes the outputs of one job, whichever way its members arrive.
struct Extraction {
    const Path& destination;
    const ProgressSink& sink;
    const CancelFlag& cancel;
    FolderFlushes folders{};
    FlushPool flushes{};
    ChunkBuffer buffer{};
    std::uint64_t bytes_written = 0;
    // Folder entries whose folder this job made, with what to give them at the end.
    std::vector<std::pair<Path, MemberMetadata>> folder_metadata{};

    // Writes `entry` at `output`, checked for it, from its data (not opened for folders).
    Status write_entry(const ArchiveEntry& entry, const Path& output, const ProgressUpdate& progress,
                       const OpenMemberData& open_data) {
        if (entry.is_dir) {
            TRY(folders.make_folders(output));
            // A folder that was there before the job keeps its own time and mode.
            if (folders.made(output)) folder_metadata.emplace_back(output, metadata_of(entry));
            return {};
        }
        TRY(folders.make_folders(output.parent_path()));
        formats::ByteReader* data = TRY(open_data());
        // A small member is read whole and its output left for a flusher to create;
        // a larger one streams into its output here.
        if (entry.size <= kLargestDecodedOutput) {
            DecodedOutput decoded = TRY(decode_output(*data, output, entry.size, progress, sink,
                                                      cancel, buffer.span(), metadata_of(entry)));
            folders.created(output);
            bytes_written += decoded.data.size();
            return flushes.submit(std::move(decoded));
        }
        FinishedOutput finished = TRY(write_unflushed_file(*data, output, entry.size, progress, sink,
                                                           cancel, buffer.span(), metadata_of(entry)));
        folders.created(output);
        bytes_written += finished.size;
        // The output is finished here: all its data written and checked. Whatever an
        // output still needs before it is made durable belongs at this point; from here
        // on it is the flush pool's.
        return flushes.submit(std::move(finished));
    }

    // Ends the job after its pass: every output flushed, then the folders' names, then
    // the folders' own time and mode.
    Result<JobOutcome> finish(Status pass, JobOutcome outcome) {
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
        TRY(apply_folder_metadata_at_end());
        return outcome;
    }

    // Inner folders first: bits that close a folder must not keep the ones inside it
    // from being reached. Each change is flushed by itself, or, for many folders on the
    // destination's file system where it has a volume flush, by one flush of it at the
    // end (through the destination, which no change here closes).
    Status apply_folder_metadata_at_end() {
        std::sort(folder_metadata.begin(), folder_metadata.end(),
                  [](const auto& a, const auto& b) { return a.first > b.first; });
        std::optional<std::uint64_t> volume;
        if (folder_metadata.size() >= kFoldersForVolumeFlush)
            volume = platform::folder_volume_flush_domain(destination);
        bool left_for_volume = false;
        for (const auto& [folder, metadata] : folder_metadata) {
            const bool alone = !volume || platform::folder_volume_flush_domain(folder) != volume;
            TRY(apply_folder_metadata(folder, metadata, alone));
            left_for_volume = left_for_volume || !alone;
        }
        if (left_for_volume) TRY(platform::flush_folder_volume(destination));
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
    // What progress counts: the chosen entries and their bytes.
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
    Extraction job{destination, sink, cancel};
    TRY(job.folders.make_folders(destination));

    JobOutcome outcome;
    outcome.status = JobStatus::Completed;
    outcome.destination = destination;
    outcome.archive_size = summary.archive_size;
    std::uint64_t position = 0;
    Status pass = for_each_member(
        summary, TarMatch::Entry, cancel, [&](std::size_t index, const OpenMemberData& open_data) -> Status {
            const ArchiveEntry& entry = summary.entries[index];
            if (!selection.selects(entry.name)) return {};
            // A failed flush ends the job before more is written that would only be removed.
            TRY(job.flushes.status());
            position += 1;
            // The folder bookkeeping refuses a link on the way, once per folder, and the
            // file is created without following one.
            const Path output = TRY(output_path_for(destination, entry.name));
            ProgressUpdate progress = member_progress(
                summary, index, Stage::Extract, "Writing directly to destination", job.bytes_written);
            // Counted over the chosen entries, which may be fewer than the archive's.
            progress.current = position;
            progress.total = chosen_entries;
            progress.bytes_total = chosen_bytes;
            return job.write_entry(entry, output, progress, open_data);
        });
    return job.finish(std::move(pass), std::move(outcome));
}

// Extraction from a stream: each member is checked when it arrives (its name by the
// catalogue's rules against the members before it, its output by the destination's
// rules) and written before the next is read. A later member that conflicts with an
// earlier one fails the job when it arrives; what was written before it stays.
Result<JobOutcome> extract_stream_into(std::unique_ptr<formats::ByteReader> source,
                                       const Path& destination, const EntrySelection& selection,
                                       const ProgressSink& sink, const CancelFlag& cancel) {
    StreamMembers members = TRY(StreamMembers::open(std::move(source)));
    DestinationCheck outputs = TRY(DestinationCheck::open(destination));
    Extraction job{destination, sink, cancel};
    JobOutcome outcome;
    outcome.status = JobStatus::Completed;
    outcome.destination = destination;
    bool matched = selection.everything();
    bool made_destination = false;
    Status pass = [&]() -> Status {
        for (std::uint64_t position = 1;; ++position) {
            if (cancel_requested(cancel)) return fail(Error::cancelled());
            const std::optional<ArchiveEntry> entry = TRY(members.next());
            // An archive without members still gives its (empty) folder.
            if (!entry) return made_destination ? Status{} : job.folders.make_folders(destination);
            if (!selection.selects(entry->name)) continue;
            TRY(job.flushes.status());
            const Path output = TRY(outputs.check(*entry));
            // The destination is made with the first output: a stream refused at its
            // first member leaves nothing behind.
            if (!made_destination) TRY(job.folders.make_folders(destination));
            made_destination = true;
            matched = true;
            const ProgressUpdate progress =
                stream_progress(*entry, position, Stage::Extract, "Writing directly to destination",
                                job.bytes_written, members.archive_bytes());
            TRY(job.write_entry(*entry, output, progress,
                                [&]() -> Result<formats::ByteReader*> { return &members.data(); }));
        }
    }();
    if (pass && !matched) pass = fail("No entry matches the selection");
    outcome.archive_size = members.archive_bytes();
    Result<JobOutcome> finished = job.finish(std::move(pass), std::move(outcome));
    const std::uint64_t written = job.flushes.flushed_files();
    if (!finished && !finished.error().is_cancelled() && written > 0)
        return fail(fmt::format("{}. Read from a pipe, each member is checked when it arrives: the "
                                "{} {} written before it stay{} in {}",
                                finished.error().to_string(), written, written == 1 ? "file" : "files",
                                written == 1 ? "s" : "", path_text(destination)));
    return finished;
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

Result<JobOutcome> extract_stream(std::unique_ptr<formats::ByteReader> source,
                                  std::string_view destination_text,
                                  const EntrySelection& selection, const ProgressSink& sink,
                                  const CancelFlag& cancel) {
    const Path destination = TRY(make_absolute(destination_text));
    return extract_stream_into(std::move(source), destination, selection, sink, cancel);
}

}  // namespace quarn::engine
