#include "formats/read_exact.hpp"

#include <limits>
#include <string>

namespace quarn::formats {
namespace {

// Reads above this size ask for the file length first, so a bogus record length can
// never turn into a huge allocation. Every record is smaller except a directory, which
// callers have already bounded by the file's own extent.
constexpr std::uint64_t kCheckedReadSize = 1 << 20;

}  // namespace

Status read_exact_into(const platform::File& file, std::uint64_t offset, std::uint64_t length,
                       std::string_view beyond_end, std::vector<std::uint8_t>& buffer) {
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

}  // namespace quarn::formats
