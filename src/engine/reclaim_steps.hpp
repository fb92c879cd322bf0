// Steps shared by the reclaim loop and resume.
#pragma once

#include <span>
#include <string>

#include "engine/journal.hpp"
#include "engine/records.hpp"

namespace quarn::engine {

// Resolves `active`: deletes the output only when its identity proves it is the file
// this program created; with no file there is nothing to do; otherwise the user must
// look at the file first.
Status settle_partial_output(Journal& journal);

// Runs the metadata commit of the journal's transaction and records the checkpoint in
// memory (the caller writes the journal).
Status finish_commit(Journal& journal, platform::File& source);

// Lowercase SHA-256 of the first `length` bytes of the archive.
Result<std::string> prefix_digest(const platform::File& source, std::uint64_t length);

// Proves every listed output is still exactly what was written.
Status verify_completed_outputs(const Path& destination, std::span<const OutputRecord> records,
                                const CancelFlag& cancel);

// The resume branch up to the loop: reads and checks the journal against this archive,
// destination and the outputs on disk, settles the interrupted step and returns the
// journal to continue with.
Result<Journal> resume_journal(platform::File& source, const Path& archive, const Path& destination,
                               JournalWriter& writer, const CancelFlag& cancel);

}  // namespace quarn::engine
