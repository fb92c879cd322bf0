// The process's own surroundings: whether a stream is a terminal, and turning SIGINT
// and SIGTERM into a raised cancel flag.
#pragma once

#include <atomic>

namespace quarn::platform {

bool stderr_is_terminal();

// From now on SIGINT and SIGTERM only raise `flag`; they never end the process, so a
// job always reaches its next safe point. The flag must outlive the process.
void cancel_on_interrupt(std::atomic<bool>& flag);

}  // namespace quarn::platform
