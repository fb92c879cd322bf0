// Which file system a file is on, stably. The device number (st_dev) is not: a USB disk
// in another port, loop devices attached in another order, or disks numbered differently
// after a reboot give the same file system another one, and a recovery journal that names
// the archive by it would no longer recognise its own archive. statfs's f_fsid is the
// file system's own identifier: ext4, XFS and Btrfs derive it from the file-system UUID.
// Private to the platform layer.
#pragma once

#include <sys/stat.h>
#include <sys/vfs.h>
#include <cstdint>

namespace quarn::platform::detail {

// An overlay file system reports the identifier of its upper layer for every file, but
// files of its lower layers keep the inode numbers of theirs, so two files could share
// an identity; its own device numbers keep them apart.
inline constexpr long kOverlayMagic = 0x794c7630;

inline std::uint64_t volume_id(const struct statfs& fs, const struct stat& st) {
    const auto low = static_cast<std::uint32_t>(fs.f_fsid.__val[0]);
    const auto high = static_cast<std::uint32_t>(fs.f_fsid.__val[1]);
    // Zero: the file system has no identifier of its own (FUSE, some network ones).
    if ((low == 0 && high == 0) || static_cast<long>(fs.f_type) == kOverlayMagic)
        return static_cast<std::uint64_t>(st.st_dev);
    return (std::uint64_t{high} << 32) | low;
}

}  // namespace quarn::platform::detail
