// Reading a record of known length at a known place in a file: the ZIP reader and the
// strict layout read every end record, locator and directory this way.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "platform/file.hpp"

namespace quarn::formats {

// Exactly `length` bytes at `offset`. When the file cannot deliver them it fails with
// `beyond_end`, with the system's error as its cause when the read itself failed. A
// length the file cannot hold fails before anything is allocated for it.
Result<std::vector<std::uint8_t>> read_exact_at(const platform::File& file, std::uint64_t offset,
                                                std::uint64_t length, std::string_view beyond_end);
// The same into `buffer`, which keeps its capacity from one read to the next: a reader
// of many small records allocates once.
Status read_exact_into(const platform::File& file, std::uint64_t offset, std::uint64_t length,
                       std::string_view beyond_end, std::vector<std::uint8_t>& buffer);

}  // namespace quarn::formats
