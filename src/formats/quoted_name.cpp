#include "formats/quoted_name.hpp"

namespace quarn::formats {
namespace {

constexpr std::size_t kLongestQuoted = 200;

bool is_continuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Where the character after the first `count` characters begins; npos when the text
// has no more than `count` characters.
std::size_t end_of_characters(std::string_view text, std::size_t count) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (is_continuation(text[i])) continue;
        if (seen == count) return i;
        ++seen;
    }
    return std::string_view::npos;
}

}  // namespace

std::string shortened_name(std::string_view name, std::size_t keep) {
    const std::size_t cut = end_of_characters(name, keep);
    if (cut == std::string_view::npos) return std::string(name);
    return std::string(name.substr(0, cut)) + "\u2026";
}

std::string quoted_name(std::string_view name) {
    if (end_of_characters(name, kLongestQuoted) == std::string_view::npos)
        return std::string(name);
    return shortened_name(name);
}

}  // namespace quarn::formats
