// The engine's jobs. Each takes its paths as text, a progress sink and a cancel flag,
// and returns a JobOutcome ("completed" or "cancelled") or an error.
#pragma once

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

struct CreateOptions {
    // Names (relative to the selected item's folder, '/'-separated) left out, with what
    // is inside them.
    std::vector<std::string> exclude;
    int level = 6;  // deflate level; 0 stores every file
    // Threads that compress: 0 means one per hardware thread. The archive's bytes are
    // the same for any number.
    unsigned threads = 0;
};
Result<JobOutcome> create_zip_with(const std::vector<std::string>& selection,
                                   std::string_view destination, const CreateOptions& options,
                                   const ProgressSink& sink, const CancelFlag& cancel);

}  // namespace quarn::engine
