// The filter of the archive page's contents list: which entries match the text in the
// filter field, in archive order.
//
// An entry matches when its name, lower-cased with the full Unicode mappings, contains
// the lower-cased filter; an empty filter matches everything, and nothing is trimmed.
// Archives may hold a million entries and the list is drawn every frame, so the names
// are lower-cased once per opened archive and the matches are recomputed only when the
// archive or the filter text changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/records.hpp"

namespace quarn::app {

// Full Unicode lower-casing, the case rule of the filter.
std::string lower_for_filter(std::string_view text);

// The filter rule for one name; `lowered_filter` is already lower-cased.
bool name_matches(std::string_view name, std::string_view lowered_filter);

class EntryFilter {
public:
    // Brings the matches up to date. `serial` identifies the archive `entries` belong
    // to (AppState counts every summary it takes), so a new archive is never mistaken
    // for the last one.
    void update(const std::vector<engine::ArchiveEntry>& entries, std::uint64_t serial,
                std::string_view filter);

    // The number of matching entries, directories included.
    std::size_t count() const { return m_all ? m_total : m_matches.size(); }
    // The index into the entries of the row-th match.
    std::size_t entry(std::size_t row) const { return m_all ? row : m_matches[row]; }
    // Counts the changes of the matches, so that views built from them notice one.
    std::uint64_t generation() const { return m_generation; }

private:
    void take_archive(const std::vector<engine::ArchiveEntry>& entries, std::uint64_t serial);
    void lower_names(const std::vector<engine::ArchiveEntry>& entries);
    void search_all(std::string_view lowered_filter);
    void narrow(std::string_view lowered_filter);
    std::string_view lowered_name(std::size_t index) const;

    std::optional<std::uint64_t> m_serial;
    std::size_t m_total = 0;
    // Every name lower-cased, each followed by a NUL so that a search of the whole
    // buffer never runs from one name into the next (the filter field cannot hold NUL;
    // a filter that does is checked against each name's bounds).
    std::string m_names;
    std::vector<std::size_t> m_starts;  // offset of each name in m_names, then the end
    bool m_names_lowered = false;
    std::string m_filter;          // as typed, to notice a change
    std::string m_lowered_filter;  // empty: every entry matches
    bool m_all = true;
    std::vector<std::size_t> m_matches;
    std::uint64_t m_generation = 0;
};

}  // namespace quarn::app
