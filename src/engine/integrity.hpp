// The integrity test over a ZIP a run already holds open.
#pragma once

#include "engine/records.hpp"
#include "platform/file.hpp"

namespace quarn::engine {

// Reads every member of the ZIP at `archive` through `source` (a duplicate of it, so a
// lock or lease on the handle holds) exactly as the integrity test does, with its
// progress (Stage::Test) and its messages. Cancellation fails with a cancelled error.
Status test_locked_zip(const platform::File& source, const Path& archive,
                       const ProgressSink& sink, const CancelFlag& cancel);

}  // namespace quarn::engine
