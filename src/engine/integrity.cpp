// The integrity test: every file entry is read to its end so every check the readers
// make runs over all data (ZIP CRC-32s, deflate streams, TAR headers, gzip trailers),
// and nothing is written.
#include <algorithm>

#include "engine/entry_copy.hpp"
#include "engine/member_pass.hpp"
#include "engine/opening.hpp"
#include "engine/operations.hpp"

namespace quarn::engine {
namespace {

// State for one test run. The references point at objects owned by test_selected and must outlive
// the pass, and the single buffer is reused for each member. The object is built by position, so
// the order of the fields matters.
struct IntegrityTest {
    const ArchiveSummary& summary;
    const ProgressSink& sink;
    const CancelFlag& cancel;
    JobOutcome& outcome;
    ChunkBuffer buffer;

    // The data is discarded; what counts is that the reader reaches its end without an error. A
    // read error leaves through TRY and ends the whole pass.
    Status read_to_end(formats::ByteReader& data, std::size_t index) {
        for (;;) {
            if (cancel_requested(cancel)) return fail(Error::cancelled());
            const std::size_t n = TRY(data.read(buffer.span()));
            if (n == 0) break;
            // Summed over all members read so far, so the progress below reports a running total
            // for the job: after members of 100 and 50 bytes it stands at 150.
            outcome.bytes += n;
            if (sink)
                sink(member_progress(summary, index, Stage::Test, "Testing archive integrity",
                                     outcome.bytes));
        }
        // Reached only at the end of the data, so a member interrupted by cancellation adds to the
        // bytes but not to the files.
        outcome.files += 1;
        return {};
    }
};

}  // namespace

Result<JobOutcome> test_archive(std::string_view archive_text, const ProgressSink& sink,
                                const CancelFlag& cancel) {
    return test_selected(archive_text, EntrySelection{}, sink, cancel);
}

Result<JobOutcome> test_selected(std::string_view archive_text, const EntrySelection& selection,
                                 const ProgressSink& sink, const CancelFlag& cancel) {
    const Path archive = TRY(make_absolute(archive_text));
    const ArchiveSummary summary = TRY(open_archive(path_text(archive)));
    // Refused before any member is read, as is an archive with overlapping members below.
    if (summary.recovery_pending)
        return fail("Resume the reclaim operation before testing this archive");
    if (auto overlap = refuse_overlapping_members(summary); !overlap)
        return fail(with_context(std::move(overlap).error(), "Archive integrity test failed"));

    // Folders count as matches here, so a selection of folders alone passes and completes with
    // zero files tested.
    if (!selection.everything() &&
        std::none_of(summary.entries.begin(), summary.entries.end(),
                     [&](const ArchiveEntry& e) { return selection.selects(e.name); }))
        return fail("No entry matches the selection");

    JobOutcome outcome;
    outcome.status = JobStatus::Completed;
    outcome.archive_size = summary.archive_size;
    IntegrityTest job{summary, sink, cancel, outcome, {}};
    const Status pass =
        for_each_member(summary, TarMatch::Count, cancel,
                        [&](std::size_t index, const OpenMemberData& open_data) -> Status {
                            const ArchiveEntry& entry = summary.entries[index];
                            // Returns before open_data is called, so folders and unselected
                            // entries are never opened for reading.
                            if (entry.is_dir || !selection.selects(entry.name)) return {};
                            formats::ByteReader* data = TRY(open_data());
                            return job.read_to_end(*data, index);
                        });
    // Cancellation is a result, not an error: the caller gets the outcome with the counts reached
    // so far. Other errors are returned with context and the counts are dropped.
    if (!pass) {
        if (!pass.error().is_cancelled())
            return fail(with_context(pass.error(), "Archive integrity test failed"));
        outcome.status = JobStatus::Cancelled;
    }
    return outcome;
}

}  // namespace quarn::engine
