#include "engine/selection.hpp"

#include <algorithm>

namespace quarn::engine {
namespace {

// Backtracking on the last star seen keeps this linear in practice; "**" may cross
// '/', "*" may not.
bool match(std::string_view p, std::string_view n) {
    if (p.empty()) return n.empty();
    if (p.substr(0, 3) == "**/") {
        // Zero folders, or one more component eaten.
        if (match(p.substr(3), n)) return true;
        for (std::size_t i = 0; i < n.size(); ++i)
            if (n[i] == '/' && match(p.substr(3), n.substr(i + 1))) return true;
        return false;
    }
    if (p.substr(0, 2) == "**") {
        for (std::size_t i = 0; i <= n.size(); ++i)
            if (match(p.substr(2), n.substr(i))) return true;
        return false;
    }
    if (p.front() == '*') {
        for (std::size_t i = 0; i <= n.size(); ++i) {
            if (match(p.substr(1), n.substr(i))) return true;
            if (i < n.size() && n[i] == '/') break;
        }
        return false;
    }
    if (n.empty()) return false;
    if (p.front() == '?' ? n.front() != '/' : p.front() == n.front())
        return match(p.substr(1), n.substr(1));
    return false;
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

}  // namespace

bool glob_matches(std::string_view pattern, std::string_view name) {
    return match(pattern, name);
}

bool EntrySelection::selects(std::string_view name) const {
    if (everything()) return true;
    std::string normal(without_slashes(name));
    std::replace(normal.begin(), normal.end(), '\\', '/');
    if (!include.empty() && !any_matches(include, normal)) return false;
    return !any_matches(exclude, normal);
}

}  // namespace quarn::engine
