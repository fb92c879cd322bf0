// Resume: prove that the journal belongs to this archive and destination, that every
// completed output is still exactly what was written, and that the archive is in a state
// the journal explains; then settle the interrupted step. Any doubt stops with a reason
// and changes nothing.
#include "engine/entry_copy.hpp"
#include "engine/path_rules.hpp"
#include "engine/reclaim_steps.hpp"
#include "formats/quoted_name.hpp"
#include "formats/sha256.hpp"
#include "platform/filesystem.hpp"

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

// Whether the archive is exactly as the last checkpoint left it. A time before 1970
// cannot have been recorded, so it never matches.
Result<bool> at_checkpoint(const platform::File& source, const Journal& journal) {
    const platform::FileInfo info = TRY(source.info());
    if (info.size != journal.checkpoint_size) return false;
    return info.mtime_ns >= 0 &&
           static_cast<std::uint64_t>(info.mtime_ns) == journal.checkpoint_mtime;
}

}  // namespace

Status verify_completed_outputs(const Path& destination, std::span<const OutputRecord> records,
                                const CancelFlag& cancel) {
    ChunkBuffer buffer;
    for (const OutputRecord& record : records) {
        const Path path = TRY(destination_path_for(destination, record.name));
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

Result<Journal> resume_journal(platform::File& source, const Path& archive, const Path& destination,
                               JournalWriter& writer, const CancelFlag& cancel,
                               SourceGuard& guard) {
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
    TRY(verify_completed_outputs(journal.destination, journal.completed, cancel));

    if (!journal.transaction) {
        if (!TRY(at_checkpoint(source, journal))) return fail(std::string(kArchiveChanged));
        TRY(settle_partial_output(journal));
        TRY(writer.write(journal));
        return journal;
    }

    const Transaction& transaction = *journal.transaction;
    TRY(verify_completed_outputs(journal.destination, std::span(&transaction.output, 1), cancel));
    const std::uint64_t length = TRY(source.size());
    // A commit only ever shortens the archive: longer than at the checkpoint, it was
    // written by someone else, and completing the cut would take their bytes.
    if (length > journal.checkpoint_size) return fail(std::string(kArchiveChanged));
    if (length < transaction.cutoff ||
        TRY(prefix_digest(source, transaction.prefix_length)) != transaction.prefix_sha256)
        return fail("Source data before the checkpoint changed. Recovery stopped.");
    // Checking earlier outputs can take long: nobody may have written meanwhile.
    TRY(guard.check());
    TRY(finish_commit(journal, source, guard));
    TRY(writer.write(journal));
    return journal;
}

}  // namespace quarn::engine
