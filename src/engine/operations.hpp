// The engine's jobs. Each takes its paths as text, a progress sink and a cancel flag,
// and returns a JobOutcome ("completed" or "cancelled") or an error.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/records.hpp"
#include "engine/selection.hpp"

namespace quarn::engine {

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

struct CreateOptions {
    // Names (relative to the selected item's folder, '/'-separated) left out, with what
    // is inside them.
    std::vector<std::string> exclude;
    int level = 6;  // deflate level; 0 stores every file
    // Each selected item under its own name (false), or under the path as given (true):
    // relative as written without "." and ".." steps, absolute without its root.
    bool paths_as_given = false;
};
Result<JobOutcome> create_zip_with(const std::vector<std::string>& selection,
                                   std::string_view destination, const CreateOptions& options,
                                   const ProgressSink& sink, const CancelFlag& cancel);

}  // namespace quarn::engine
