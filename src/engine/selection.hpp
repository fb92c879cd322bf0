// Choosing entries by name with shell-like patterns, for extraction, the integrity test
// and creation.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quarn::engine {

// Whether `name` ('/'-separated, without a trailing '/') matches `pattern`: "*" matches
// within one path component, "**" across components ("**/" also matches no folder at
// all), "?" one character other than '/'; everything else matches itself.
bool glob_matches(std::string_view pattern, std::string_view name);

// Entries whose name, or the name of a folder they are in, matches an include pattern
// (every entry when there is none) and matches no exclude pattern.
struct EntrySelection {
    std::vector<std::string> include;
    std::vector<std::string> exclude;

    bool everything() const { return include.empty() && exclude.empty(); }
    bool selects(std::string_view name) const;
};

}  // namespace quarn::engine
