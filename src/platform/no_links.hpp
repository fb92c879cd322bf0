// Opening a path without following a symbolic link anywhere in it, for the file-system
// changes the engine makes inside a destination it has checked for links: a link put
// into the path after the check (a folder swapped for a link to elsewhere) is then
// refused by the kernel instead of followed. Private to the platform layer.
#pragma once

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <cerrno>

namespace quarn::platform::detail {

// openat(2) with RESOLVE_NO_SYMLINKS; a link in any component fails with ELOOP. Kernels
// before 5.6 have no openat2: there it is a plain openat, and only the final component
// is protected (by O_NOFOLLOW in the caller's flags).
inline int open_without_links(int folder, const char* path, int flags, mode_t mode) {
    open_how how{};
    how.flags = static_cast<__u64>(flags);
    how.mode = (flags & O_CREAT) != 0 ? static_cast<__u64>(mode) : 0;
    how.resolve = RESOLVE_NO_SYMLINKS;
    int fd;
    do {
        fd = static_cast<int>(::syscall(SYS_openat2, folder, path, &how, sizeof how));
    } while (fd < 0 && (errno == EINTR || errno == EAGAIN));
    if (fd >= 0 || errno != ENOSYS) return fd;
    do {
        fd = ::openat(folder, path, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

}  // namespace quarn::platform::detail
