// Reclaim mode: extract a compatible ZIP from its last member backwards, cutting the
// archive shorter after every verified, flushed output, with a recovery journal that
// announces every irreversible step so any interruption can be resumed.
#pragma once

#include "engine/records.hpp"

namespace quarn::engine {

// The reclaim branch of extract_archive; both paths are already absolute.
Result<JobOutcome> extract_reclaim(const Path& archive, const Path& destination,
                                   const ProgressSink& sink, const CancelFlag& cancel);

}  // namespace quarn::engine
