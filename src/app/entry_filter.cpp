#include "app/entry_filter.hpp"

#include <algorithm>

#include "formats/unicode.hpp"

namespace quarn::app {
namespace {

// Appends `name` lower-cased. ASCII names, nearly all of them, are lowered in one pass
// that also notices any other byte; only those names go through the Unicode tables.
void append_lowered(std::string& out, std::string_view name) {
    const std::size_t at = out.size();
    out.resize(at + name.size());
    char* lowered = out.data() + at;
    unsigned char seen = 0;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        seen = static_cast<unsigned char>(seen | c);
        const bool upper = c >= 'A' && c <= 'Z';
        lowered[i] = static_cast<char>(upper ? c | 0x20u : c);
    }
    if (seen < 0x80) return;
    out.resize(at);
    out += formats::to_lower_full(name);
}

}  // namespace

std::string lower_for_filter(std::string_view text) {
    return formats::to_lower_full(text);
}

bool name_matches(std::string_view name, std::string_view lowered_filter) {
    return lower_for_filter(name).find(lowered_filter) != std::string::npos;
}

void EntryFilter::update(const std::vector<engine::ArchiveEntry>& entries, std::uint64_t serial,
                         std::string_view filter) {
    if (m_serial != serial || m_total != entries.size()) take_archive(entries, serial);
    if (filter == m_filter) return;
    m_filter = filter;
    ++m_generation;

    std::string lowered = filter.empty() ? std::string() : lower_for_filter(filter);
    if (lowered.empty()) {
        m_all = true;
        m_matches.clear();
        m_lowered_filter.clear();
        return;
    }
    if (!m_names_lowered) lower_names(entries);
    // Typing usually extends the filter: whatever contains the new text contains the
    // old one, so only the last matches need another look.
    if (!m_all && lowered.find(m_lowered_filter) != std::string::npos)
        narrow(lowered);
    else
        search_all(lowered);
    m_lowered_filter = std::move(lowered);
    m_all = false;
}

void EntryFilter::take_archive(const std::vector<engine::ArchiveEntry>& entries,
                               std::uint64_t serial) {
    m_serial = serial;
    m_total = entries.size();
    ++m_generation;
    // Give the last archive's memory back rather than keep its capacity.
    std::string().swap(m_names);
    std::vector<std::size_t>().swap(m_starts);
    std::vector<std::size_t>().swap(m_matches);
    m_names_lowered = false;
    m_filter.clear();
    m_lowered_filter.clear();
    m_all = true;
}

void EntryFilter::lower_names(const std::vector<engine::ArchiveEntry>& entries) {
    std::size_t bytes = 0;
    for (const engine::ArchiveEntry& entry : entries)
        bytes += entry.name.size() + 1;
    m_names.reserve(bytes);
    m_starts.reserve(entries.size() + 1);
    for (const engine::ArchiveEntry& entry : entries) {
        m_starts.push_back(m_names.size());
        append_lowered(m_names, entry.name);
        m_names.push_back('\0');
    }
    m_starts.push_back(m_names.size());
    m_names_lowered = true;
}

std::string_view EntryFilter::lowered_name(std::size_t index) const {
    const std::size_t start = m_starts[index];
    return std::string_view(m_names).substr(start, m_starts[index + 1] - 1 - start);
}

// One search through all names at once; each hit is mapped to its name, and the search
// goes on after that name so that every entry counts once.
void EntryFilter::search_all(std::string_view lowered_filter) {
    m_matches.clear();
    const std::string_view all(m_names);
    auto first = m_starts.begin();
    std::size_t at = all.find(lowered_filter);
    while (at != std::string_view::npos) {
        first = std::upper_bound(first, m_starts.end(), at) - 1;
        const auto index = static_cast<std::size_t>(first - m_starts.begin());
        const std::size_t name_end = m_starts[index + 1] - 1;
        if (at + lowered_filter.size() <= name_end) {
            m_matches.push_back(index);
            at = all.find(lowered_filter, name_end + 1);
        } else {
            at = all.find(lowered_filter, at + 1);  // ran across the end of the name
        }
    }
}

void EntryFilter::narrow(std::string_view lowered_filter) {
    const auto kept = std::remove_if(m_matches.begin(), m_matches.end(), [&](std::size_t index) {
        return lowered_name(index).find(lowered_filter) == std::string_view::npos;
    });
    m_matches.erase(kept, m_matches.end());
}

}  // namespace quarn::app
