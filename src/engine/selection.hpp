// Choosing entries by name with shell-like patterns, for extraction, the integrity test
// and creation.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace quarn::engine {

// Whether `name` ('/'-separated, without a trailing '/') matches `pattern`: "*" matches
// within one path component, "**" across components ("**/" also matches no folder at
// all), "?" one character other than '/'; everything else matches itself.
bool glob_matches(std::string_view pattern, std::string_view name);

// Entries whose name, or the name of a folder they are in, matches an include pattern
// or is one of the exact names (every entry when there is neither) and matches no
// exclude pattern. Exact names ('/'-separated, without a trailing '/') are what a
// person picked in the window: taken literally, so a name holding "*" or "?" chooses
// only itself, and looked up in constant time however many were picked.
struct EntrySelection {
    std::vector<std::string> include;
    std::vector<std::string> exclude;
    std::unordered_set<std::string> names{};

    bool everything() const { return include.empty() && exclude.empty() && names.empty(); }
    bool selects(std::string_view name) const;
};

}  // namespace quarn::engine
