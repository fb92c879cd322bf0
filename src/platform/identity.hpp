#pragma once

#include <cstdint>

namespace quarn::platform {

// A file's identity on its volume: the device and the inode number on POSIX.
struct FileIdentity {
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

}  // namespace quarn::platform
