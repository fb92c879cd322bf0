// Setting a time and permission bits on an open file or folder, POSIX side. Private to
// the platform layer (defined in file.cpp).
#pragma once

#include <sys/stat.h>
#include <cerrno>
#include <cstdint>
#include <optional>

namespace quarn::platform::detail {

// The process's file-creation mask. Read from /proc (Linux 4.7 and later), since the
// umask() call can only read it by changing it, which would race with other threads
// creating files; without /proc the usual 022 is assumed.
mode_t creation_mask();

// futimens and fchmod on `fd`; 0 or the error number. Only the last-write time changes
// (the access time is left as it is); the bits lose setuid, setgid, sticky and what the
// creation mask removes.
int set_metadata(int fd, std::optional<std::int64_t> modified_ns,
                 std::optional<std::uint32_t> permissions);

}  // namespace quarn::platform::detail
