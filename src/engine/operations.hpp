// The engine's jobs. Each takes its paths as text, a progress sink and a cancel flag,
// and returns a JobOutcome ("completed" or "cancelled") or an error.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/records.hpp"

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

}  // namespace quarn::engine
