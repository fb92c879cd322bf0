// Exact positioned reads of ZIP records.
#include <limits>

#include "zip_layout/zip_layout.hpp"

namespace quarn::zip_layout {
namespace {

constexpr const char* kBeyondFile = "ZIP record extends beyond the file";
// Reads above this size ask for the file length first, so a bogus record length can
// never turn into a huge allocation. Every record the parser reads is smaller except
// the directory, which the caller has already bounded by the file's own extent.
constexpr std::uint64_t kCheckedReadSize = 1 << 20;

}  // namespace

Result<std::vector<std::uint8_t>> read_exact_at(const platform::File& source, std::uint64_t offset,
                                                std::uint64_t length) {
    if (length > std::numeric_limits<std::uint64_t>::max() - offset) return fail(kBeyondFile);
    if (length > kCheckedReadSize) {
        const std::uint64_t file_length = TRY(source.size());
        if (offset + length > file_length) return fail(kBeyondFile);
    }
    std::vector<std::uint8_t> data(static_cast<std::size_t>(length));
    auto got = source.read_at(offset, data);
    if (!got) return fail(kBeyondFile, std::move(got).error());
    if (*got != data.size()) return fail(kBeyondFile);
    return data;
}

}  // namespace quarn::zip_layout
