// What an archive records about a member besides its name and data, and what
// extraction gives the output back: the modification time and the Unix permission bits.
#pragma once

#include <cstdint>
#include <optional>

namespace quarn::formats {

struct MemberMetadata {
    // Nanoseconds since 1970-01-01 00:00 UTC (negative before); none when the archive
    // records no time.
    std::optional<std::int64_t> modified;
    // Permission bits (07777 at most); none when the archive carries no Unix mode.
    std::optional<std::uint32_t> mode;
    friend bool operator==(const MemberMetadata&, const MemberMetadata&) = default;
};

}  // namespace quarn::formats
