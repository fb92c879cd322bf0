#include "engine/folder_flushes.hpp"

#include <algorithm>
#include <utility>

#include "platform/filesystem.hpp"

namespace quarn::engine {
namespace {

// What the tree remembers of a folder.
constexpr std::uint8_t kPresent = 1;  // made or found by this job, and not a link
constexpr std::uint8_t kChanged = 2;  // holds a name this job created
constexpr std::uint8_t kMade = 4;     // made by this job

}  // namespace

std::vector<NameTree::Id> FolderFlushes::levels_of(const Path& folder) {
    std::vector<NameTree::Id> levels;
    NameTree::Id node = NameTree::kRoot;
    for (const Path& part : folder) {
        std::string name = path_text(part);
        if (name.empty()) continue;  // a trailing separator
        node = m_tree.child(node, name);
        levels.push_back(node);
    }
    return levels;
}

Path FolderFlushes::path_of(NameTree::Id node) const {
    // Joined as text and parsed once: joining a path one level at a time costs the
    // depth for each level.
    std::vector<std::string_view> chain;
    for (; node != NameTree::kRoot; node = m_tree.parent(node))
        chain.push_back(m_tree.name(node));
    const char separator = static_cast<char>(Path::preferred_separator);
    const auto is_separator = [&](char c) { return c == '/' || c == separator; };
    std::string text;
    for (auto level = chain.rbegin(); level != chain.rend(); ++level) {
        // A root name ("C:") is followed by its root folder, a separator itself.
        if (!text.empty() && !is_separator(text.back()) && !is_separator(level->front()))
            text += separator;
        text += *level;
    }
    return path_from_text(text);
}

void FolderFlushes::mark_changed(NameTree::Id folder) {
    if ((m_tree.bits(folder) & kChanged) != 0) return;
    m_tree.bits(folder) |= kChanged;
    m_changed.push_back(folder);
}

bool FolderFlushes::made(const Path& folder) {
    const std::vector<NameTree::Id> levels = levels_of(folder);
    return !levels.empty() && (m_tree.bits(levels.back()) & kMade) != 0;
}

void FolderFlushes::created(const Path& item) {
    const std::vector<NameTree::Id> levels = levels_of(item.parent_path());
    if (!levels.empty()) mark_changed(levels.back());
}

Status FolderFlushes::make_folders(const Path& folder) {
    const std::vector<NameTree::Id> levels = levels_of(folder);
    // Levels are marked present from the root down, so the first level not marked is
    // where the lookups start.
    std::size_t first = 0;
    while (first < levels.size() && (m_tree.bits(levels[first]) & kPresent) != 0)
        ++first;
    if (first == levels.size()) return {};
    Path level = first == 0 ? Path() : path_of(levels[first - 1]);
    for (std::size_t at = first; at < levels.size(); ++at) {
        level /= path_from_text(m_tree.name(levels[at]));
        const auto meta = platform::link_metadata(level);
        if (meta && meta->is_link())
            return fail("Symlinks and junctions are not supported: " + path_text(level));
        if (meta && meta->is_directory()) {
            m_tree.bits(levels[at]) |= kPresent;
            continue;
        }
        // A file in the way: the system's refusal names it.
        if (meta || !meta.error().is_not_found()) return platform::make_folders(folder);
        // Missing, and so is everything below it: each level is made in a parent that
        // exists. When another program makes one meanwhile, flushing its parent as well
        // costs one flush and is harmless.
        for (std::size_t below = at; below < levels.size(); ++below) {
            if (below > at) level /= path_from_text(m_tree.name(levels[below]));
            TRY(platform::make_folders(level));
            if (below > 0) mark_changed(levels[below - 1]);
            m_tree.bits(levels[below]) |= kPresent;
            m_tree.bits(levels[below]) |= kMade;
            m_made.push_back(levels[below]);
        }
        return {};
    }
    return {};
}

std::vector<NameTree::Id> FolderFlushes::changed_in_post_order() const {
    // Children by parent (the tree keeps only parents): counts, then offsets, then ids.
    const std::size_t count = m_tree.size();
    std::vector<std::size_t> first(count + 1, 0);
    for (NameTree::Id node = 1; node < count; ++node)
        ++first[m_tree.parent(node) + 1];
    for (std::size_t i = 1; i <= count; ++i)
        first[i] += first[i - 1];
    std::vector<NameTree::Id> children(count > 0 ? count - 1 : 0);
    std::vector<std::size_t> filled(first.begin(), first.end() - 1);
    for (NameTree::Id node = 1; node < count; ++node)
        children[filled[m_tree.parent(node)]++] = node;
    // Depth first without recursion (a chain may be thousands of folders deep): a node
    // is emitted once all its children are.
    std::vector<NameTree::Id> order;
    order.reserve(m_changed.size());
    std::vector<std::pair<NameTree::Id, std::size_t>> stack{{NameTree::kRoot, 0}};
    while (!stack.empty()) {
        auto& [node, next] = stack.back();
        if (first[node] + next < first[node + 1]) {
            const NameTree::Id child = children[first[node] + next];
            ++next;
            stack.emplace_back(child, 0);
            continue;
        }
        if ((m_tree.bits(node) & kChanged) != 0) order.push_back(node);
        stack.pop_back();
    }
    return order;
}

Status FolderFlushes::flush() {
    // Every folder after the folders inside it, so a folder's name reaches the device
    // after the names inside it; and one branch after another, so that each path the
    // kernel walks is mostly the one it walked just before (a deep tree taken level by
    // level across all its branches walks cold paths: several times slower).
    for (const NameTree::Id folder : changed_in_post_order()) {
        TRY(platform::flush_folder(path_of(folder)));
        m_tree.bits(folder) &= static_cast<std::uint8_t>(~kChanged);
    }
    m_changed.clear();
    return {};
}

void FolderFlushes::remove_made() {
    for (auto folder = m_made.rbegin(); folder != m_made.rend(); ++folder)
        (void)platform::remove_empty_folder(path_of(*folder));
    m_made.clear();
}

}  // namespace quarn::engine
