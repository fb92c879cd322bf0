// The integrity test: every file entry is read to its end so every check the readers
// make runs over all data (ZIP CRC-32s, deflate streams, TAR headers, gzip trailers),
// and nothing is written. The same pass, with a stream for the data, writes members to
// standard output (the command line's -O).
#include <algorithm>
#include <functional>
#include <optional>

#include "engine/integrity.hpp"

#include "engine/entry_copy.hpp"
#include "engine/member_pass.hpp"
#include "engine/opening.hpp"
#include "engine/operations.hpp"
#include "engine/tar_stream.hpp"
#include "formats/zip_reader.hpp"

namespace quarn::engine {
namespace {

// What tells the two jobs apart.
struct ReadJob {
    const char* refuse_recovery;  // the refusal while a reclaim run is unfinished
    const char* failed;           // the context of a failure
    const char* detail;           // the progress sentence
    Stage stage;
    // Passed on to for_each_member on the catalogue route; read_stream never consults it, having
    // no catalogue to match headers against.
    TarMatch match;
    const DataSink* out;  // the data's stream, or null for the test
};

// The progress record of a member `bytes_done` into the job's data.
using MemberProgress = std::function<ProgressUpdate(std::uint64_t bytes_done)>;

// One instance serves a whole pass: the buffer is reused from member to member, and the counts go
// straight into the caller's outcome. The other members are references too, so all four must
// outlive it.
struct MemberRead {
    const ReadJob& job;
    const ProgressSink& sink;
    const CancelFlag& cancel;
    JobOutcome& outcome;
    ChunkBuffer buffer;

    // Pulls chunks until a read returns 0 bytes, which is the end of the member. Both size checks
    // apply only when there is a stream. With 100 bytes declared and reads of 64 and 64, the first
    // chunk is written; the second takes the count to 128, so it fails and none of that chunk is
    // written.
    Status read_to_end(formats::ByteReader& data, std::uint64_t declared, const MemberProgress& progress) {
        std::uint64_t read = 0;
        for (;;) {
            // Checked before each chunk, so a cancel during a large member takes effect after at
            // most one more read and write.
            if (cancel_requested(cancel)) return fail(Error::cancelled());
            const std::size_t n = TRY(data.read(buffer.span()));
            if (n == 0) break;
            read += n;
            outcome.bytes += n;
            if (job.out != nullptr) {
                // The catalogue's size is a promise: not a byte more reaches the stream.
                if (read > declared) return fail("Extracted file exceeds its declared archive size");
                TRY((*job.out)(buffer.span().first(n)));
            }
            // The callback gets the job's running total over all members, not this member's count.
            // Without a sink the record is not even built.
            if (sink) sink(progress(outcome.bytes));
        }
        // Catches data that ends early: 90 bytes of a declared 100 fail here, though those 90 are
        // already in the stream. An empty member passes with 0 against 0.
        if (job.out != nullptr && read != declared)
            return fail("Extracted size does not match archive metadata");
        // Counted only once the end is reached, so a member cut short by an error or a cancel adds
        // to the bytes but not to the files.
        outcome.files += 1;
        return {};
    }
};

const ReadJob kTestJob{"Resume the reclaim operation before testing this archive",
                       "Archive integrity test failed", "Testing archive integrity",
                       Stage::Test, TarMatch::Count, nullptr};

// Reads every file member of `summary`'s catalogue to its end (`pass` visits them).
Result<JobOutcome> read_members(const ArchiveSummary& summary, const EntrySelection& selection,
                                const ReadJob& job, const ProgressSink& sink,
                                const CancelFlag& cancel,
                                const std::function<Status(const MemberVisitor&)>& pass) {
    // `reading` below refers to this object, so the counts made during the pass are in it when it
    // is returned, also after a cancel.
    JobOutcome outcome;
    outcome.status = JobStatus::Completed;
    outcome.archive_size = summary.archive_size;
    MemberRead reading{job, sink, cancel, outcome, {}};
    // `index` must be the member's place in summary.entries: the name, the declared size and the
    // progress are all taken from there.
    const Status passed = pass([&](std::size_t index, const OpenMemberData& open_data) -> Status {
        const ArchiveEntry& entry = summary.entries[index];
        // Decided before open_data is called, so a folder or an unselected member is never opened
        // from here.
        if (entry.is_dir || !selection.selects(entry.name)) return {};
        formats::ByteReader* data = TRY(open_data());
        return reading.read_to_end(*data, entry.size, [&](std::uint64_t bytes) {
            return member_progress(summary, index, job.stage, job.detail, bytes);
        });
    });
    // Cancellation is not an error to the caller: it comes back as an outcome with status
    // Cancelled and the counts so far. Other errors get the job's context.
    if (!passed) {
        if (!passed.error().is_cancelled()) return fail(with_context(passed.error(), job.failed));
        outcome.status = JobStatus::Cancelled;
    }
    return outcome;
}

// Everything that can refuse the archive as a whole comes before read_members, so a refused job
// has put nothing into the output stream.
Result<JobOutcome> read_selected(std::string_view archive_text, const EntrySelection& selection,
                                 const ReadJob& job, const ProgressSink& sink,
                                 const CancelFlag& cancel) {
    const Path archive = TRY(make_absolute(archive_text));
    const ArchiveSummary summary = TRY(open_archive(path_text(archive)));
    if (summary.recovery_pending) return fail(job.refuse_recovery);
    if (auto overlap = refuse_overlapping_members(summary); !overlap)
        return fail(with_context(std::move(overlap).error(), job.failed));

    // Looked up ahead of the reading. A selection that matches only folders passes and completes
    // with 0 files; an archive without entries fails only if a selection was given.
    if (!selection.everything() &&
        std::none_of(summary.entries.begin(), summary.entries.end(),
                     [&](const ArchiveEntry& e) { return selection.selects(e.name); }))
        return fail("No entry matches the selection");

    return read_members(summary, selection, job, sink, cancel, [&](const MemberVisitor& visit) {
        return for_each_member(summary, job.match, cancel, visit);
    });
}

// The same read of an archive that comes as a stream: each member when it arrives, its
// entry checked against the ones before it, with no totals known ahead.
Result<JobOutcome> read_stream(std::unique_ptr<formats::ByteReader> source,
                               const EntrySelection& selection, const ReadJob& job,
                               const ProgressSink& sink, const CancelFlag& cancel) {
    StreamMembers members = TRY(with_context(StreamMembers::open(std::move(source)), job.failed));
    JobOutcome outcome;
    outcome.status = JobStatus::Completed;
    MemberRead reading{job, sink, cancel, outcome, {}};
    // Already true when everything is selected, so a stream without members is not reported as a
    // failed match.
    bool matched = selection.everything();
    // Run on the spot as a lambda so that a TRY inside leaves only the loop: errors, cancellation
    // and the normal end all meet at the code below, which still records the archive size.
    const Status pass = [&]() -> Status {
        // Counts every entry that arrives, skipped ones and folders included: if the first two are
        // not selected, the third still reports position 3.
        for (std::uint64_t position = 1;; ++position) {
            if (cancel_requested(cancel)) return fail(Error::cancelled());
            const std::optional<ArchiveEntry> entry = TRY(members.next());
            if (!entry) return {};
            if (!selection.selects(entry->name)) continue;
            // Set before the folder test, so a selection that names just a folder counts as
            // matched, as it does in read_selected.
            matched = true;
            if (entry->is_dir) continue;
            TRY(reading.read_to_end(members.data(), entry->size, [&](std::uint64_t bytes) {
                return stream_progress(*entry, position, job.stage, job.detail, bytes,
                                       members.archive_bytes());
            }));
        }
    }();
    // Taken after the pass because a stream's size is not known ahead; a cancelled run gets the
    // bytes counted up to then.
    outcome.archive_size = members.archive_bytes();
    if (!pass) {
        if (!pass.error().is_cancelled()) return fail(with_context(pass.error(), job.failed));
        outcome.status = JobStatus::Cancelled;
    } else if (!matched) {
        // Only a stream read to its end can show that nothing matched, so an error or a cancel is
        // reported in preference to this.
        return fail("No entry matches the selection");
    }
    return outcome;
}

// Extraction's rule: each header must be the catalogue's entry at its place.
ReadJob output_job(const DataSink& out) {
    // The job keeps the address of `out`, not a copy, so the sink must live until the read
    // returns.
    return {"Resume the reclaim operation before extracting from this archive", "Extraction failed",
            "Writing to standard output", Stage::Extract, TarMatch::Entry, &out};
}

}  // namespace

Result<JobOutcome> test_archive(std::string_view archive_text, const ProgressSink& sink,
                                const CancelFlag& cancel) {
    return test_selected(archive_text, EntrySelection{}, sink, cancel);
}

Result<JobOutcome> test_selected(std::string_view archive_text, const EntrySelection& selection,
                                 const ProgressSink& sink, const CancelFlag& cancel) {
    return read_selected(archive_text, selection, kTestJob, sink, cancel);
}

Result<JobOutcome> output_selected(std::string_view archive_text, const EntrySelection& selection,
                                   const DataSink& out, const ProgressSink& sink,
                                   const CancelFlag& cancel) {
    return read_selected(archive_text, selection, output_job(out), sink, cancel);
}

Result<JobOutcome> test_stream(std::unique_ptr<formats::ByteReader> source,
                               const EntrySelection& selection, const ProgressSink& sink,
                               const CancelFlag& cancel) {
    return read_stream(std::move(source), selection, kTestJob, sink, cancel);
}

Result<JobOutcome> output_stream(std::unique_ptr<formats::ByteReader> source,
                                 const EntrySelection& selection, const DataSink& out,
                                 const ProgressSink& sink, const CancelFlag& cancel) {
    return read_stream(std::move(source), selection, output_job(out), sink, cancel);
}

Status test_locked_zip(const platform::File& source, const Path& archive,
                       const ProgressSink& sink, const CancelFlag& cancel) {
    // A small catalogue built from the open handle, with just the fields set here; the rest keep
    // their defaults.
    ArchiveSummary summary;
    summary.path = archive;
    summary.format = ArchiveFormat::Zip;
    summary.archive_size = TRY(source.size());
    {
        // Scoped to this block, so the reader is gone before the pass below takes its own
        // duplicate of the handle.
        const formats::ZipReader reader = TRY(formats::ZipReader::open(TRY(source.duplicate())));
        for (const formats::ZipMemberInfo& member : reader.members()) {
            ArchiveEntry entry;
            entry.name = member.name;
            entry.size = member.size;
            entry.compressed_size = member.compressed_size;
            entry.is_dir = member.is_dir();
            summary.unpacked_size += member.size;
            // Folders are added as well, which keeps each entry's index equal to its place in
            // reader.members().
            summary.entries.push_back(std::move(entry));
        }
    }
    const JobOutcome outcome = TRY(read_members(
        summary, EntrySelection{}, kTestJob, sink, cancel, [&](const MemberVisitor& visit) -> Status {
            return for_each_zip_member(summary, TRY(source.duplicate()), cancel, visit);
        }));
    // read_members reports a cancel as a successful result, so it is turned back into an error
    // here; otherwise a half-read archive would pass as tested.
    if (outcome.status == JobStatus::Cancelled) return fail(Error::cancelled());
    return {};
}

}  // namespace quarn::engine
