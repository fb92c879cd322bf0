/*
 * Reads exact byte counts from a file and turns every shortfall into an error with the caller's
 * wording. The free functions fetch one record per call; the range reader keeps a window of the
 * file in memory, loads it in large pieces and hands out views into it. A view holds until a later
 * call has to load more, since loading shifts the buffer and may reallocate it.
 */
#include "formats/read_exact.hpp"

#include <algorithm>
#include <limits>
#include <string>

namespace quarn::formats {
namespace {

// Reads above this size ask for the file length first, so a bogus record length can
// never turn into a huge allocation. Every record is smaller except a directory, which
// callers have already bounded by the file's own extent.
constexpr std::uint64_t kCheckedReadSize = 1 << 20;
constexpr std::size_t kRangePiece = 256 * 1024;

}  // namespace

Status read_exact_into(const platform::File& file, std::uint64_t offset, std::uint64_t length,
                       std::string_view beyond_end, std::vector<std::uint8_t>& buffer) {
    // Subtracting keeps the test itself from wrapping: offset 2^64 - 10 leaves room for 9, so
    // length 20 fails here and the sum below cannot overflow.
    if (length > std::numeric_limits<std::uint64_t>::max() - offset)
        return fail(std::string(beyond_end));
    if (length > kCheckedReadSize) {
        const std::uint64_t file_length = TRY(file.size());
        if (offset + length > file_length) return fail(std::string(beyond_end));
    }
    buffer.resize(static_cast<std::size_t>(length));
    auto got = file.read_at(offset, buffer);
    if (!got) return fail(with_context(std::move(got).error(), std::string(beyond_end)));
    if (*got != buffer.size()) return fail(std::string(beyond_end));
    return {};
}

Result<std::vector<std::uint8_t>> read_exact_at(const platform::File& file, std::uint64_t offset,
                                                std::uint64_t length, std::string_view beyond_end) {
    std::vector<std::uint8_t> data;
    TRY(read_exact_into(file, offset, length, beyond_end, data));
    return data;
}

Result<std::span<const std::uint8_t>> RangeReader::peek(std::size_t n) {
    if (m_size - m_pos < n) TRY(refill(n));
    return std::span<const std::uint8_t>(m_buffer.data() + m_pos, n);
}

Result<std::span<const std::uint8_t>> RangeReader::take(std::size_t n) {
    const std::span<const std::uint8_t> bytes = TRY(peek(n));
    m_pos += n;
    return bytes;
}

// peek() calls this only when fewer than n bytes are unread, so n - kept cannot wrap. With n 100
// and 30 kept, 70 are missing: a whole piece is loaded, or just what the range has left if that is
// less.
Status RangeReader::refill(std::size_t n) {
    const std::size_t kept = m_size - m_pos;
    if (m_end - m_next < n - kept) return fail(std::string(m_failures.past_range));
    std::copy(m_buffer.begin() + static_cast<std::ptrdiff_t>(m_pos),
              m_buffer.begin() + static_cast<std::ptrdiff_t>(m_size), m_buffer.begin());
    const std::size_t wanted = static_cast<std::size_t>(
        std::min<std::uint64_t>(std::max(n - kept, kRangePiece), m_end - m_next));
    // The buffer only grows, so its size is not the amount of valid data; m_size is.
    if (m_buffer.size() < kept + wanted) m_buffer.resize(kept + wanted);
    auto got = m_file.read_at(m_next, {m_buffer.data() + kept, wanted});
    if (!got) {
        if (m_failures.read_failed.empty()) return fail(std::move(got).error());
        return fail(with_context(std::move(got).error(), std::string(m_failures.read_failed)));
    }
    if (*got != wanted) return fail(std::string(m_failures.beyond_file));
    m_next += wanted;
    m_pos = 0;
    m_size = kept + wanted;
    return {};
}

}  // namespace quarn::formats
