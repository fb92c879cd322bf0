// Steps shared by the reclaim loop and resume.
#pragma once

#include <set>
#include <span>
#include <string>
#include <string_view>

#include "engine/journal.hpp"
#include "engine/records.hpp"
#include "platform/lease.hpp"

namespace quarn::engine {

inline constexpr std::string_view kArchiveChanged =
    "The archive changed after its checkpoint. Recovery stopped.";
inline constexpr std::string_view kArchiveWanted =
    "Another program opened the archive, so reclaim stopped at a safe point. Close that "
    "program, then run reclaim again to resume.";

// Keeps other programs from writing under a run. On Windows the share mode keeps them
// out; elsewhere locks are advisory, so a run proves instead that nobody wrote: it
// remembers the archive's length, last-write time and change time as it last left them
// itself, and every checkpoint compares them again before anything more is cut. Where
// the system grants it, a lease also makes another program's open wait until the run
// has stopped at its next checkpoint, so nothing can be written between a check and the
// cut that follows it.
class SourceGuard {
public:
    // Takes the lease if it is granted; record() must follow before check().
    explicit SourceGuard(const platform::File& source);

    // Remembers the archive as it is now: at the start of a run, before it is read, and
    // after each change the run made itself. Returns what it read.
    Result<platform::FileInfo> record();
    const platform::FileInfo& recorded() const { return m_left; }
    // Fails with kArchiveChanged when the archive is not as last recorded, and with
    // kArchiveWanted when another program is waiting to open it.
    Status check() const;
    // Whether another program is waiting to open the archive (a cheap test for loops).
    bool lease_broken() const { return m_lease.broken(); }

private:
    const platform::File& m_source;
    platform::OpenLease m_lease;
    platform::FileInfo m_left;
};

// Version 1: resolves `active`: deletes the output only when its identity proves it is
// the file this program created; with no file there is nothing to do; otherwise the
// user must look at the file first.
Status settle_partial_output(Journal& journal);

// Makes the names of outputs durable: flushing a file covers its content, not its name.
// Before the archive gives up its copy, the output's name and the name of every folder
// above it must be on the device too, up to a folder whose name is known to be there:
// one flushed earlier in this run, or a folder that holds the archive (the archive's own
// name is durable, so theirs are). Each folder is flushed once per call.
class NameFlusher {
public:
    explicit NameFlusher(Path archive_folder);
    Status flush(std::span<const Path> outputs);

private:
    Path m_archive_folder;
    std::set<Path> m_durable;  // folders whose own names were flushed in this run
};

// Completes the step of the journal's transaction: checks the guard, rewrites the
// directory of `survivors` at the cutoff and cuts the file, gives each output still
// under its temporary name its name (never replacing a file), makes the names durable,
// and records the checkpoint in memory (the caller writes the journal) and in `guard`.
Status finish_step(Journal& journal, std::span<const zip_layout::RawEntry> survivors,
                   platform::File& source, SourceGuard& guard, NameFlusher& names);

// Removes the files the step `step` of `members` (its members, in file order) may have
// left under its temporary names: only this run can have made those names.
Status remove_step_temporaries(const Step& step, std::span<const zip_layout::RawEntry> members,
                               const Path& destination);

// Lowercase SHA-256 of the first `length` bytes of the archive.
Result<std::string> prefix_digest(const platform::File& source, std::uint64_t length);
// Lowercase SHA-256 of the members' raw central records, in order.
std::string survivors_digest(std::span<const zip_layout::RawEntry> survivors);

// Opens the archive as every run on it does: exclusively, so no other run can write it
// or its journal meanwhile.
Result<platform::File> lock_archive(const Path& archive);

// Whether the archive is exactly as the last checkpoint left it. A time before 1970
// cannot have been recorded, so it never matches.
Result<bool> at_checkpoint(const platform::File& source, const Journal& journal);

// Version 2: the step's members at a checkpoint, the archive's last ones from the step's
// cutoff; fails when the archive's directory does not agree with the step.
Result<std::span<const zip_layout::RawEntry>> step_members(
    std::span<const zip_layout::RawEntry> entries, const Step& step);

// Proves every listed output is still exactly what was written.
Status verify_completed_outputs(const Path& destination, std::span<const OutputRecord> records,
                                const CancelFlag& cancel);

// What a run has left to do at a checkpoint: the members still to extract, in file
// order, and where the archive's directory begins.
struct Remaining {
    std::vector<zip_layout::RawEntry> members;
    std::uint64_t directory_offset = 0;
};

// The resume branch up to the loop: reads and checks the journal against this archive,
// destination and the outputs on disk, settles the interrupted step and returns the
// journal to continue with (as version 2) and what remains.
Result<Journal> resume_journal(platform::File& source, const Path& archive, const Path& destination,
                               JournalWriter& writer, const CancelFlag& cancel, SourceGuard& guard,
                               Remaining& remaining);

}  // namespace quarn::engine
