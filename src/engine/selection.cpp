#include "engine/selection.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace quarn::engine {
namespace {

// Dynamic programming from the ends of both texts: whether pattern[p..] matches
// name[n..] is decided from the rows for p + 1 to p + 3, each cell in constant time. Time
// is pattern length times name length, memory four rows, and nothing recurses, so no
// pattern makes the match slow and no name (a ZIP name may be 65,535 bytes) deep.
bool match(std::string_view pattern, std::string_view name) {
    const std::size_t width = name.size() + 1;
    std::vector<std::uint8_t> rows(4 * width, 0);
    const auto row = [&](std::size_t p) { return rows.data() + (p % 4) * width; };
    for (std::size_t p = pattern.size() + 1; p-- > 0;) {
        std::uint8_t* here = row(p);
        if (p == pattern.size()) {
            std::fill(here, here + width, std::uint8_t{0});
            here[name.size()] = 1;
            continue;
        }
        const std::string_view rest = pattern.substr(p);
        // For "**/": whether some '/' at or after n is followed by a match of the rest.
        bool slash_later = false;
        for (std::size_t n = width; n-- > 0;) {
            const bool more = n < name.size();
            bool matches = false;
            if (rest.substr(0, 3) == "**/") {  // no folder at all, or up to a later '/'
                slash_later = slash_later || (more && name[n] == '/' && row(p + 3)[n + 1] == 1);
                matches = row(p + 3)[n] == 1 || slash_later;
            } else if (rest.substr(0, 2) == "**") {
                matches = row(p + 2)[n] == 1 || (more && here[n + 1] == 1);
            } else if (rest.front() == '*') {
                matches = row(p + 1)[n] == 1 || (more && name[n] != '/' && here[n + 1] == 1);
            } else if (rest.front() == '?') {
                matches = more && name[n] != '/' && row(p + 1)[n + 1] == 1;
            } else {
                matches = more && rest.front() == name[n] && row(p + 1)[n + 1] == 1;
            }
            here[n] = matches ? 1 : 0;
        }
    }
    return row(0)[0] == 1;
}

std::string_view without_slashes(std::string_view text) {
    while (!text.empty() && text.back() == '/')
        text.remove_suffix(1);
    while (!text.empty() && text.front() == '/')
        text.remove_prefix(1);
    return text;
}

// The name or one of the folders it is in matches one of the patterns.
bool any_matches(const std::vector<std::string>& patterns, std::string_view name) {
    for (const std::string& pattern : patterns) {
        const std::string_view p = without_slashes(pattern);
        for (std::size_t end = name.size();;) {
            if (match(p, name.substr(0, end))) return true;
            end = name.rfind('/', end == 0 ? 0 : end - 1);
            if (end == std::string_view::npos || end == 0) break;
        }
    }
    return false;
}

// The name or one of the folders it is in is one of `names`.
bool any_named(const std::unordered_set<std::string>& names, std::string_view name) {
    if (names.empty()) return false;
    std::string prefix(name);
    for (;;) {
        if (names.count(prefix) != 0) return true;
        const std::size_t slash = prefix.rfind('/');
        if (slash == std::string::npos || slash == 0) return false;
        prefix.resize(slash);
    }
}

}  // namespace

bool glob_matches(std::string_view pattern, std::string_view name) {
    return match(pattern, name);
}

bool EntrySelection::selects(std::string_view name) const {
    if (everything()) return true;
    std::string normal(without_slashes(name));
    std::replace(normal.begin(), normal.end(), '\\', '/');
    const bool chosen = include.empty() && names.empty()
                            ? true
                            : any_matches(include, normal) || any_named(names, normal);
    if (!chosen) return false;
    return !any_matches(exclude, normal);
}

}  // namespace quarn::engine
