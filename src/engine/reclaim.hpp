// Reclaim mode: extract a compatible ZIP from its last member backwards, cutting the
// archive shorter after every verified, flushed output, with a recovery journal that
// announces every irreversible step so any interruption can be resumed.
#pragma once

#include "engine/records.hpp"

namespace quarn::engine {

// How large a step may grow when free space allows: it stops adding members once it
// moves `step_bytes` (or four times the size of the directory that remains, if more), or
// holds `step_members`, or its outputs' records would make a journal of about 1 MiB.
// Each step costs tens of milliseconds whatever it moves (its journal writes, the
// directory rewrite and cut, and waiting for its last outputs' flushes), so steps of
// large files are made long enough for that to vanish next to their data.
struct ReclaimPacing {
    std::uint64_t step_bytes = 256ull << 20;
    std::uint64_t step_members = 1 << 16;
};

// The reclaim branch of extract_archive; both paths are already absolute.
Result<JobOutcome> extract_reclaim(const Path& archive, const Path& destination,
                                   const ProgressSink& sink, const CancelFlag& cancel,
                                   const ReclaimPacing& pacing = {});

}  // namespace quarn::engine
