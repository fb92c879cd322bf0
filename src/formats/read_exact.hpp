// Reading a record of known length at a known place in a file, and a run of records
// front to back: the ZIP reader and the strict layout read every end record, locator
// and directory this way.
#pragma once

#include <cstdint>
#include <span>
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

// Reads the bytes [begin, end) of a file front to back through one buffer of 256 KiB
// (or the longest record, if longer): a directory of many thousand records is read in
// pieces, not held whole.
class RangeReader {
public:
    struct Failures {
        std::string_view past_range;   // a record would run past `end`
        std::string_view beyond_file;  // the file ends before `end`
        // Put before the system's error when a read fails; empty: the error alone.
        std::string_view read_failed;
    };

    RangeReader(const platform::File& file, std::uint64_t begin, std::uint64_t end,
                Failures failures)
        : m_file(file), m_next(begin), m_end(end), m_failures(failures) {}

    // The next `n` bytes, valid until the next call; `peek` leaves them to be taken again.
    Result<std::span<const std::uint8_t>> peek(std::size_t n);
    Result<std::span<const std::uint8_t>> take(std::size_t n);
    // Bytes of the range not taken yet.
    std::uint64_t remaining() const { return (m_end - m_next) + (m_size - m_pos); }

private:
    Status refill(std::size_t n);

    const platform::File& m_file;
    std::uint64_t m_next;
    std::uint64_t m_end;
    Failures m_failures;
    std::vector<std::uint8_t> m_buffer;
    std::size_t m_pos = 0;
    std::size_t m_size = 0;
};

}  // namespace quarn::formats
