#include "engine/folder_flushes.hpp"

#include <algorithm>
#include <map>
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
    std::vector<Path> folders;
    for (const NameTree::Id folder : changed_in_post_order())
        folders.push_back(path_of(folder));
    // Many folders on a file system that has a volume flush get that one flush instead
    // (after every name was made, it makes them all durable at once). A few keep their
    // own: a volume flush also waits for what other programs wrote there.
    std::map<std::uint64_t, std::vector<Path>> by_volume;
    if (folders.size() >= kFoldersForVolumeFlush) {
        std::vector<Path> alone;
        for (Path& folder : folders) {
            if (const auto domain = platform::folder_volume_flush_domain(folder))
                by_volume[*domain].push_back(std::move(folder));
            else
                alone.push_back(std::move(folder));
        }
        folders = std::move(alone);
    }
    for (const Path& folder : folders)
        TRY(platform::flush_folder(folder));
    for (const auto& [domain, members] : by_volume) {
        Status flushed = platform::flush_folder_volume(members.front());
        if (flushed) continue;
        // Which folder it was, when one of them fails by itself; the volume otherwise.
        for (const Path& folder : members)
            TRY(platform::flush_folder(folder));
        return flushed;
    }
    for (const NameTree::Id folder : m_changed)
        m_tree.bits(folder) &= static_cast<std::uint8_t>(~kChanged);
    m_changed.clear();
    return {};
}

void FolderFlushes::remove_made() {
    for (auto folder = m_made.rbegin(); folder != m_made.rend(); ++folder)
        (void)platform::remove_empty_folder(path_of(*folder));
    m_made.clear();
}

}  // namespace quarn::engine
