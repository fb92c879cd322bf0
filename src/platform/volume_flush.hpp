// One flush for everything on a file system (see File::volume_flush_domain), shared by
// files and folders. Private to the POSIX side of the platform layer.
#pragma once

#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <optional>

#include "platform/error.hpp"
#include "platform/fault.hpp"
#include "platform/filesystem.hpp"

namespace quarn::platform::detail {

// Whether syncfs() reports the write errors it meets: since Linux 5.8 it returns an
// error of any file's writeback on the file system since the descriptor was opened;
// before, it returned success whatever happened.
inline bool syncfs_reports_errors() {
    static const bool reports = [] {
        utsname name{};
        if (::uname(&name) != 0) return false;
        unsigned major = 0;
        unsigned minor = 0;
        if (std::sscanf(name.release, "%u.%u", &major, &minor) != 2) return false;
        return major > 5 || (major == 5 && minor >= 8);
    }();
    return reports;
}

// Local file systems whose syncfs() writes every dirty file, inode and folder and then
// flushes the device's cache. FUSE is left out on purpose: the kernel answers syncfs()
// there without asking the file system's server (ntfs-3g, exfat-fuse, sshfs), so
// nothing would reach the device.
inline bool syncfs_reaches_device(const struct statfs& fs) {
    switch (static_cast<unsigned long>(fs.f_type)) {
    case EXT4_SUPER_MAGIC:  // also ext2 and ext3
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case F2FS_SUPER_MAGIC:
    case TMPFS_MAGIC:
        return true;
    default:
        return false;
    }
}

inline std::optional<std::uint64_t> volume_flush_domain(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::nullopt;
    if (!fault::volume_flush_player()) {
        struct statfs fs {};
        if (!syncfs_reports_errors() || ::fstatfs(fd, &fs) != 0 || !syncfs_reaches_device(fs))
            return std::nullopt;
    }
    return static_cast<std::uint64_t>(st.st_dev);
}

// `subject` is what its error names: the folder the descriptor is or is in.
inline Status flush_volume(int fd, const Path& subject) {
    if (std::optional<Status> played = fault::played_volume_flush(subject)) return *played;
    // Twice: syncfs() flushes the device's cache before its last step, which writes
    // the file system's own blocks (on ext4 without a journal: inode tables, bitmaps,
    // folder blocks) and waits for them; only the second call's cache flush puts those
    // on the device. On a journalling file system the second call costs one cache flush.
    for (int round = 0; round < 2; ++round)
        if (::syncfs(fd) != 0) return fail(system_error(errno, FileOperation::Flush, subject));
    return {};
}

}  // namespace quarn::platform::detail
