// The integrity test: every file entry is read to its end so every check the readers
// make runs over all data (ZIP CRC-32s, deflate streams, TAR headers, gzip trailers),
// and nothing is written.
#include <algorithm>

#include "engine/entry_copy.hpp"
#include "engine/opening.hpp"
#include "engine/operations.hpp"
#include "engine/tar_stream.hpp"
#include "formats/tar_reader.hpp"
#include "formats/zip_reader.hpp"

namespace quarn::engine {
namespace {

// State shared by the two passes, of which one runs per test. The references belong to
// test_selected and must outlive the pass; the buffer is reused for each member. Both passes
// number entries as the summary does, and that index links a member's data to its name and folder
// flag.
struct IntegrityTest {
    const ArchiveSummary& summary;
    const EntrySelection& selection;
    const ProgressSink& sink;
    const CancelFlag& cancel;
    JobOutcome& outcome;
    ChunkBuffer buffer;

    Status read_to_end(formats::ByteReader& data, std::size_t index) {
        for (;;) {
            // Checked before each chunk, so cancelling a large member takes effect after at most
            // one more read.
            if (cancel_requested(cancel)) return fail(Error::cancelled());
            const std::size_t n = TRY(data.read(buffer.span()));
            if (n == 0) break;
            outcome.bytes += n;
            if (sink) {
                ProgressUpdate update;
                update.stage = "test";
                update.name = summary.entries[index].name;
                update.detail = "Testing archive integrity";
                // Counts catalogue positions, not tested files: the entry at index 2 of 5 reports
                // 3 of 5 even if the two before it were not selected.
                update.current = index + 1;
                update.total = summary.entries.size();
                update.bytes_done = outcome.bytes;
                update.bytes_total = summary.unpacked_size;
                update.archive_size = summary.archive_size;
                sink(std::move(update));
            }
        }
        outcome.files += 1;
        return {};
    }

    // Opens members directly by index, so skipped entries cost no reads of their data here. It
    // relies on the reader numbering members in the same order as the summary's entries.
    Status zip_pass() {
        platform::File file = TRY(platform::File::open_read(summary.path));
        const formats::ZipReader reader = TRY(formats::ZipReader::open(std::move(file)));
        for (std::size_t i = 0; i < summary.entries.size(); ++i) {
            if (cancel_requested(cancel)) return fail(Error::cancelled());
            if (summary.entries[i].is_dir || !selection.selects(summary.entries[i].name)) continue;
            // Owned by this iteration, so one member's reader is released before the next is
            // opened.
            const std::unique_ptr<formats::ByteReader> member = TRY(reader.open_member(i));
            TRY(read_to_end(*member, i));
        }
        return {};
    }

    // Walks the stream once from front to back, since its members come in sequence. The n-th
    // header is paired with the n-th summary entry by position alone; names are not compared.
    // `stream` is declared before `reader`, which is built on it, and so is destroyed after it.
    Status tar_pass() {
        std::unique_ptr<formats::ByteReader> stream = TRY(open_tar_stream(summary.path));
        formats::TarReader reader(*stream);
        for (std::size_t e = 0;; ++e) {
            std::optional<formats::TarHeader> header = TRY(next_catalogue_entry(reader));
            if (!header) break;
            if (cancel_requested(cancel)) return fail(Error::cancelled());
            // Guards the indexing below: if the summary lists 3 entries, a fourth header arrives
            // with e equal to 3 and is refused.
            if (e >= summary.entries.size()) return fail("TAR archive changed during extraction");
            // Skipping still advances `e` and moves on to the next header, which keeps the
            // positions in step with the summary.
            if (summary.entries[e].is_dir || !selection.selects(summary.entries[e].name)) continue;
            TRY(read_to_end(reader.data(), e));
        }
        // Finding no more headers is not yet success: the status of draining becomes the result of
        // the pass, so an error reported after the last entry still fails the test.
        return reader.drain();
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
    if (summary.recovery_pending)
        return fail("Resume the reclaim operation before testing this archive");
    // Done before either pass starts, so no member data is tested in an archive whose members
    // overlap.
    if (auto overlap = refuse_overlapping_members(summary); !overlap)
        return fail(std::move(overlap).error().wrap("Archive integrity test failed"));

    // An archive without entries fails here when a selection is given, but completes with zero
    // files when everything is selected.
    if (!selection.everything() &&
        std::none_of(summary.entries.begin(), summary.entries.end(),
                     [&](const ArchiveEntry& e) { return selection.selects(e.name); }))
        return fail("No entry matches the selection");

    JobOutcome outcome;
    outcome.status = kCompleted;
    outcome.archive_size = summary.archive_size;
    IntegrityTest job{summary, selection, sink, cancel, outcome, {}};
    // Any format other than ZIP takes the TAR pass, so a new format needs its own branch here.
    const Status pass = summary.format == kZipFormat ? job.zip_pass() : job.tar_pass();
    if (!pass) {
        if (!pass.error().is_cancelled())
            return fail(pass.error().wrap("Archive integrity test failed"));
        // A cancelled test still returns an outcome, with the bytes and files counted until then;
        // other errors return no outcome.
        outcome.status = kCancelled;
    }
    return outcome;
}

}  // namespace quarn::engine
