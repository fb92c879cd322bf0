// The engine's jobs. Each takes its paths as text, a progress sink and a cancel flag,
// and returns a JobOutcome ("completed" or "cancelled") or an error.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/records.hpp"
#include "engine/selection.hpp"

namespace quarn::formats {
class ByteReader;
}

namespace quarn::engine {

// What a job that ran out of memory reports (a hostile archive may be built for that):
// every job boundary catches std::bad_alloc and ends with this instead of an abort.
inline constexpr std::string_view kOutOfMemory =
    "Not enough memory to finish this job.";

// Standard extraction (reclaim false) or reclaim mode (reclaim true).
Result<JobOutcome> extract_archive(std::string_view archive, std::string_view destination,
                                   bool reclaim, const ProgressSink& sink,
                                   const CancelFlag& cancel);
// Reads every member to its end, writing nothing.
Result<JobOutcome> test_archive(std::string_view archive, const ProgressSink& sink,
                                const CancelFlag& cancel);
// Packs the selected files and folders into a new ZIP.
Result<JobOutcome> create_zip(const std::vector<std::string>& selection,
                              std::string_view destination, const ProgressSink& sink,
                              const CancelFlag& cancel);

// The same jobs for the entries `selection` chooses. Every name of the archive is still
// validated; the destination checks apply to the chosen entries. Reclaim always takes
// the whole archive: a selection with reclaim true is refused.
Result<JobOutcome> extract_selected(std::string_view archive, std::string_view destination,
                                    bool reclaim, const EntrySelection& selection,
                                    const ProgressSink& sink, const CancelFlag& cancel);
Result<JobOutcome> test_selected(std::string_view archive, const EntrySelection& selection,
                                 const ProgressSink& sink, const CancelFlag& cancel);

// Writes the data of the chosen file entries, in archive order, to `out` instead of
// files, with the checks extraction makes on the catalogue and the data; creates nothing.
using DataSink = std::function<Status(std::span<const std::uint8_t>)>;
Result<JobOutcome> output_selected(std::string_view archive, const EntrySelection& selection,
                                   const DataSink& out, const ProgressSink& sink,
                                   const CancelFlag& cancel);

// The same jobs for a TAR or TAR.GZ that comes as a stream (standard input), in one pass:
// each member is checked when it arrives, by the catalogue's rules against the members
// before it and, extracting, by the destination's rules, then written or read. A later
// member that conflicts with an earlier one (the same name, a file where a folder was)
// fails the job when it arrives, naming it; what was written before it stays. A ZIP is
// refused: its catalogue is at its end.
Result<JobOutcome> extract_stream(std::unique_ptr<formats::ByteReader> source,
                                  std::string_view destination, const EntrySelection& selection,
                                  const ProgressSink& sink, const CancelFlag& cancel);
Result<JobOutcome> test_stream(std::unique_ptr<formats::ByteReader> source,
                               const EntrySelection& selection, const ProgressSink& sink,
                               const CancelFlag& cancel);
Result<JobOutcome> output_stream(std::unique_ptr<formats::ByteReader> source,
                                 const EntrySelection& selection, const DataSink& out,
                                 const ProgressSink& sink, const CancelFlag& cancel);

// What stays when a reclaim run is abandoned: the archive, a valid ZIP of the members
// not yet extracted, and the outputs already in the destination.
struct AbandonReport {
    Path archive;
    std::uint64_t members = 0;  // left in the archive
    Path destination;
    std::uint64_t outputs = 0;  // members already extracted there
    bool archive_changed = false;  // not as the run's last checkpoint left it
    bool step_settled = false;     // an uncut step's temporary outputs are removed
};
// What abandoning the archive's reclaim run would leave, changing nothing; fails with
// the reason where it cannot be abandoned.
Result<AbandonReport> plan_abandon_reclaim(std::string_view archive);
// Abandons the run: settles an uncut step, removes the journal durably. Refuses, with
// the reason and changing nothing, while a commit is in flight.
Result<AbandonReport> abandon_reclaim(std::string_view archive);
// What stays where, in lines for the user.
std::string abandon_summary(const AbandonReport& report);

struct CreateOptions {
    // Names (relative to the selected item's folder, '/'-separated) left out, with what
    // is inside them.
    std::vector<std::string> exclude;
    int level = 6;  // deflate level; 0 stores every file
    // Members normally carry what the files are: their modification time (MS-DOS
    // fields in local time, and the UTC time in the extended-timestamp field) and their
    // permission bits. A reproducible archive does not depend on when or where it was
    // made: every member gets 1980-01-01 00:00, mode 0644 (folders 0755) and no
    // extended timestamp, or with `fixed_time` (seconds since 1970 UTC, as
    // SOURCE_DATE_EPOCH gives it) that time, its MS-DOS fields in UTC, and mode 0755
    // for a file with an execute bit, 0644 for any other.
    bool reproducible = false;
    std::optional<std::int64_t> fixed_time;
    // Each selected item under its own name (false), or under the path as given (true):
    // relative as written without "." and ".." steps, absolute without its root.
    bool paths_as_given = false;
    // Threads that compress: 0 means one per hardware thread. The archive's bytes are
    // the same for any number.
    unsigned threads = 0;
};
Result<JobOutcome> create_zip_with(const std::vector<std::string>& selection,
                                   std::string_view destination, const CreateOptions& options,
                                   const ProgressSink& sink, const CancelFlag& cancel);

}  // namespace quarn::engine
