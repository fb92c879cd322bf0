#pragma once

#include <cstdint>
#include <string>

namespace quarn::engine {

// Byte counts as people read them: "1023 B", "1.5 KB", "1024.0 KB", "2.0 TB". Units are
// powers of 1024 written KB/MB/GB/TB; one decimal above 1023 bytes; never past TB.
std::string format_size(std::uint64_t bytes);

}  // namespace quarn::engine
