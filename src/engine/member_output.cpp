// Members' data to a stream instead of files (the command line's -O): the catalogue is
// checked as for extraction, each chosen file is read to its end through the readers'
// checks, and nothing is created.
#include <algorithm>

#include "engine/entry_copy.hpp"
#include "engine/member_pass.hpp"
#include "engine/opening.hpp"
#include "engine/operations.hpp"

namespace quarn::engine {

Result<JobOutcome> output_selected(std::string_view archive_text, const EntrySelection& selection,
                                   const DataSink& out, const ProgressSink& sink,
                                   const CancelFlag& cancel) {
    const Path archive = TRY(make_absolute(archive_text));
    const ArchiveSummary summary = TRY(open_archive(path_text(archive)));
    if (summary.recovery_pending)
        return fail("Resume the reclaim operation before extracting from this archive");
    TRY(refuse_overlapping_members(summary));
    if (!selection.everything() &&
        std::none_of(summary.entries.begin(), summary.entries.end(),
                     [&](const ArchiveEntry& e) { return selection.selects(e.name); }))
        return fail("No entry matches the selection");

    JobOutcome outcome;
    outcome.status = JobStatus::Completed;
    outcome.archive_size = summary.archive_size;
    ChunkBuffer buffer;
    const Status pass = for_each_member(
        summary, TarMatch::Entry, cancel, [&](std::size_t index, const OpenMemberData& open_data) -> Status {
            const ArchiveEntry& entry = summary.entries[index];
            if (entry.is_dir || !selection.selects(entry.name)) return {};
            formats::ByteReader* data = TRY(with_context(open_data(), entry.name));
            std::uint64_t written = 0;
            for (;;) {
                if (cancel_requested(cancel)) return fail(Error::cancelled());
                const std::size_t n = TRY(data->read(buffer.span()));
                if (n == 0) break;
                // The catalogue's size is a promise: not a byte more reaches the stream.
                if (written + n > entry.size) return fail("Extracted file exceeds its declared archive size");
                TRY(out(buffer.span().first(n)));
                written += n;
                outcome.bytes += n;
                if (sink) sink(member_progress(summary, index, Stage::Extract, "Writing to standard output", outcome.bytes));
            }
            if (written != entry.size) return fail("Extracted size does not match archive metadata");
            outcome.files += 1;
            return {};
        });
    if (!pass) {
        if (!pass.error().is_cancelled()) return fail(with_context(pass.error(), "Extraction failed"));
        outcome.status = JobStatus::Cancelled;
    }
    return outcome;
}

}  // namespace quarn::engine
