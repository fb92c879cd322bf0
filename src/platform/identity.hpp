#pragma once

#include <cstdint>

namespace quarn::platform {

// A file's identity on its volume. On POSIX the volume is the file system's own
// identifier (see volume_id.hpp), so the identity survives the file system being mounted
// again under another device number; the index is the inode number.
struct FileIdentity {
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

}  // namespace quarn::platform
