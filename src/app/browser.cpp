/*
 * Turns the flat list of archive entries into a folder tree and keeps the sorted, pickable rows of
 * one view of it, either the open folder or the filter's matches. Browser::update comes first: a
 * new serial rebuilds the tree and the per-entry state, and a changed view goes through
 * reset_rows, which collects rows and hands them to order_rows. Rows live in m_rows at places
 * fixed until the next ordering, while callers count only the shown ones, so m_live translates
 * between the two numberings. Picks and positions are stored by key_of identity instead of place,
 * which lets them survive sorting. follow_reclaim takes departed entries out of the tree, rows and
 * picks without a rebuild.
 */
#include "app/browser.hpp"

#include <algorithm>
#include <limits>
#include <unordered_map>

namespace quarn::app {
namespace {

unsigned char folded(unsigned char c) {
    // Setting bit 0x20 turns 'A' (0x41) into 'a' (0x61). The range check matters because the same
    // bit would turn '@' into '`'. Bytes of non-ASCII characters pass unchanged.
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c | 0x20u) : c;
}

// Names in the order people expect: letter case aside, then byte by byte so that the
// order is total.
int compare_names(std::string_view a, std::string_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char x = folded(static_cast<unsigned char>(a[i]));
        const unsigned char y = folded(static_cast<unsigned char>(b[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    // One name is a prefix of the other once case is ignored, so the shorter goes first: "read"
    // before "README".
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    // Only names that differ in letter case, or not at all, get here. The raw bytes decide, so
    // "README" precedes "readme", and 0 is left for identical names.
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

}  // namespace

std::string normal_entry_name(std::string_view name) {
    std::string normal(name);
    std::replace(normal.begin(), normal.end(), '\\', '/');
    const std::size_t first = normal.find_first_not_of('/');
    // An empty name, or one made only of separators, has no component left and becomes empty.
    // ArchiveTree::build relies on that to skip it.
    if (first == std::string::npos) return {};
    const std::size_t last = normal.find_last_not_of('/');
    // For "/a/b/" first is 1 and last is 3, so three characters are kept: "a/b". Repeated
    // separators inside the name stay.
    return normal.substr(first, last - first + 1);
}

std::string_view FolderNode::name() const {
    const std::size_t slash = path.rfind('/');
    // The view points into this node's path, so it lasts only as long as the node stays put and
    // unchanged. For "a/b/c" the slash is at 3 and the name starts at 4.
    return slash == std::string::npos ? std::string_view(path)
                                      : std::string_view(path).substr(slash + 1);
}

// ---- Tree ----------------------------------------------------------------------------------

namespace {

// Finds a folder's index by its normalised path and creates it with any missing ancestors. The top
// must already be in the vector at index 0. From an empty tree, "a/b/c" adds "a" as 1, "a/b" as 2
// and "a/b/c" as 3, so a parent's index is lower than its child's.
struct TreeBuilder {
    std::vector<FolderNode>& folders;
    std::unordered_map<std::string, std::uint32_t> by_path;
    // Entries mostly come folder by folder: the last folder found is tried first.
    std::string last_path;
    std::uint32_t last = ArchiveTree::kTop;

    std::uint32_t find(std::string_view path) {
        if (path.empty()) return ArchiveTree::kTop;
        if (path == last_path) return last;
        std::uint32_t index = ArchiveTree::kTop;
        if (const auto found = by_path.find(std::string(path)); found != by_path.end()) {
            index = found->second;
        } else {
            // The parent is found by recursion on the path up to the last slash. Each step
            // shortens the path, and the empty path ends it at the top.
            const std::size_t slash = path.rfind('/');
            const std::uint32_t parent =
                find(slash == std::string_view::npos ? std::string_view() : path.substr(0, slash));
            // Taken after the recursion, which may itself have appended folders and moved the next
            // free index.
            index = static_cast<std::uint32_t>(folders.size());
            FolderNode node;
            node.path = std::string(path);
            node.parent = parent;
            folders.push_back(std::move(node));
            // The parent is reached by index after the push_back, since growing the vector may
            // move the nodes and leave an earlier reference dangling.
            folders[parent].folders.push_back(index);
            by_path.emplace(std::string(path), index);
        }
        last_path = std::string(path);
        last = index;
        return index;
    }
};

}  // namespace

void ArchiveTree::build(const std::vector<engine::ArchiveEntry>& entries) {
    m_folders.clear();
    // The top folder has to exist at index 0 before the first find, which returns kTop without
    // creating anything.
    m_folders.emplace_back();
    m_entry_folder.assign(entries.size(), kNoFolder);
    TreeBuilder builder{m_folders, {}, {}, kTop};
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const engine::ArchiveEntry& entry = entries[i];
        const std::string name = normal_entry_name(entry.name);
        if (name.empty()) continue;  // refused by extraction; nothing to show in a folder
        std::uint32_t folder = kTop;
        if (entry.is_dir) {
            folder = builder.find(name);
            // Ties the folder to its stored directory entry, which row_modified reads for the
            // date. If several entries name the same folder, the last one stays here, though each
            // counts in live.
            m_folders[folder].entry = i;
        } else {
            const std::size_t slash = name.rfind('/');
            folder = builder.find(slash == std::string::npos
                                      ? std::string_view()
                                      : std::string_view(name).substr(0, slash));
            m_folders[folder].files.push_back(i);
        }
        // take_out starts from this folder later and so walks the same chain of parents that is
        // added to below.
        m_entry_folder[i] = folder;
        // The totals of every folder on the way up.
        for (std::uint32_t f = folder;; f = m_folders[f].parent) {
            // A directory entry counts in its own folder, so a stored folder with no contents has
            // live 1 and still gets a row.
            ++m_folders[f].live;
            if (!entry.is_dir) {
                m_folders[f].size += entry.size;
                m_folders[f].packed += entry.compressed_size;
            }
            // The top's parent is 0, the top itself, so the walk must stop here or it would never
            // end. A 10-byte file "a/b/x" adds 10 to "a/b", then "a", then the top.
            if (f == kTop) break;
        }
    }
}

void ArchiveTree::take_out(const std::vector<engine::ArchiveEntry>& entries, std::size_t entry,
                           std::vector<std::uint32_t>& emptied) {
    const std::uint32_t folder = m_entry_folder[entry];
    // Entries without a usable name were never added to any total, so there is nothing to
    // subtract.
    if (folder == kNoFolder) return;
    const engine::ArchiveEntry& taken = entries[entry];
    for (std::uint32_t f = folder;; f = m_folders[f].parent) {
        FolderNode& node = m_folders[f];
        // Mirrors the additions in build, so an entry may be taken out only once; follow_reclaim
        // ensures this through m_left.
        --node.live;
        if (!taken.is_dir) {
            node.size -= taken.size;
            node.packed -= taken.compressed_size;
        }
        if (f == kTop) break;
        // Folders are appended deepest first: when the only file of "a/b" goes, "a/b" comes before
        // "a". The check above has already stopped at the top, so the top is never listed.
        if (node.live == 0) emptied.push_back(f);
    }
}

// ---- Rows ----------------------------------------------------------------------------------

void Browser::update(const std::vector<engine::ArchiveEntry>& entries, std::uint64_t serial,
                     const EntryFilter& filter, bool filtering) {
    // Only pointers are kept, so the entries and the filter must outlive their use by the other
    // methods, not just this call.
    m_entries = &entries;
    m_filter = &filter;
    if (m_serial != serial) {
        m_serial = serial;
        m_tree.build(entries);
        m_current = ArchiveTree::kTop;
        m_filter_generation.reset();
        m_dirty = true;
        // One slot per entry followed by one per folder, as key_of numbers them. The tree must be
        // built first for its folder count to be right.
        m_picks.assign(entries.size() + m_tree.folder_count(), 0);
        m_picked_count = 0;
        m_position.assign(m_picks.size(), UINT32_MAX);
        m_left.assign(entries.size(), 0);
        m_kept = entries.size();
        m_files_taken = 0;
    }
    // The filter's generation matters only while filtering. Switching filtering on or off changes
    // the view by itself.
    if (filtering != m_filtering || (filtering && m_filter_generation != filter.generation())) {
        m_filtering = filtering;
        m_filter_generation = filter.generation();
        m_dirty = true;
    }
    if (m_dirty) reset_rows();
}

void Browser::reset_rows() {
    m_dirty = false;
    m_rows.clear();
    const auto add = [&](BrowserRow row) {
        // Entries and folders already taken out by a reclaim are kept from coming back when a
        // folder is opened or the filter changes.
        if (!row_left(row)) m_rows.push_back(row);
    };
    if (m_filtering) {
        m_rows.reserve(m_filter->count());
        for (std::size_t row = 0; row < m_filter->count(); ++row)
            add({false, m_filter->entry(row)});
    } else {
        const FolderNode& node = m_tree.folder(m_current);
        m_rows.reserve(node.folders.size() + node.files.size());
        for (const std::uint32_t f : node.folders)
            add({true, f});
        for (const std::size_t e : node.files)
            add({false, e});
    }
    // m_live must cover the new rows before order_rows runs, because that compares the two sizes
    // to detect departed rows.
    m_live.reset(m_rows.size());
    clear_picks();
    order_rows();
}

bool Browser::row_left(const BrowserRow& row) const {
    if (row.folder) return m_tree.folder(static_cast<std::uint32_t>(row.index)).live == 0;
    return m_left[row.index] != 0;
}

void Browser::order_rows() {
    // Rows that have left go for good before the new order.
    if (m_live.size() != m_rows.size()) {
        // Compacts in place: kept never passes i, so no row is overwritten before it has been
        // read.
        std::size_t kept = 0;
        for (std::size_t i = 0; i < m_rows.size(); ++i)
            if (m_live.shown(i)) m_rows[kept++] = m_rows[i];
        m_rows.resize(kept);
        m_live.reset(kept);
    }
    // Each row's name and kind are looked up once, not in every comparison.
    const std::size_t n = m_rows.size();
    std::vector<std::string_view> names(n);
    std::vector<std::uint8_t> folders(n);
    for (std::size_t i = 0; i < n; ++i) {
        names[i] = row_name(m_rows[i]);
        folders[i] = row_is_folder(m_rows[i]) ? 1 : 0;
    }
    std::vector<std::uint32_t> order(n);
    for (std::size_t i = 0; i < n; ++i)
        order[i] = static_cast<std::uint32_t>(i);
    // Orders by kind, then by the sort key, then by name. Descending reverses the key and the name
    // but not the kind, so folders stay on top. Equal rows yield false both ways, as std::sort
    // requires.
    const auto before = [&](std::uint32_t ia, std::uint32_t ib) {
        if (folders[ia] != folders[ib]) return folders[ia] > folders[ib];  // folders first
        const BrowserRow& a = m_rows[ia];
        const BrowserRow& b = m_rows[ib];
        int c = 0;
        switch (m_key) {
            case SortKey::Name:
                break;
            case SortKey::Size: {
                const auto x = row_size(a), y = row_size(b);
                c = x < y ? -1 : (x > y ? 1 : 0);
                break;
            }
            case SortKey::Packed: {
                const auto x = row_packed(a), y = row_packed(b);
                c = x < y ? -1 : (x > y ? 1 : 0);
                break;
            }
            case SortKey::Modified: {
                // A missing date counts as the smallest value, so undated rows come first
                // ascending and last descending.
                constexpr auto none = std::numeric_limits<std::int64_t>::min();
                const auto x = row_modified(a).value_or(none), y = row_modified(b).value_or(none);
                c = x < y ? -1 : (x > y ? 1 : 0);
                break;
            }
        }
        if (c == 0) c = compare_names(names[ia], names[ib]);
        return m_descending ? c > 0 : c < 0;
    };
    std::sort(order.begin(), order.end(), before);
    std::vector<BrowserRow> sorted(n);
    for (std::size_t i = 0; i < n; ++i)
        sorted[i] = m_rows[order[i]];
    // m_position is filled next from this new order. Keys outside the view keep old values there,
    // which is why hide_row checks what it finds.
    m_rows = std::move(sorted);
    for (std::size_t i = 0; i < n; ++i)
        m_position[key_of(m_rows[i])] = static_cast<std::uint32_t>(i);
    // Picks follow their rows; the focus goes back to the top.
    m_anchor.reset();
    // Both are places in m_rows, and the sort has just given those places to other rows.
    m_focus.reset();
}

std::vector<std::uint32_t> Browser::trail() const {
    std::vector<std::uint32_t> way;
    for (std::uint32_t f = m_current; f != ArchiveTree::kTop; f = m_tree.folder(f).parent)
        way.push_back(f);
    way.push_back(ArchiveTree::kTop);
    std::reverse(way.begin(), way.end());
    return way;
}

void Browser::enter(std::uint32_t folder) {
    if (folder >= m_tree.folder_count() || folder == m_current) return;
    m_current = folder;
    // While filtering, the rows don't depend on the open folder. Its rows are built once update
    // sees the filter end.
    if (!m_filtering) reset_rows();
}

bool Browser::up() {
    if (m_current == ArchiveTree::kTop) return false;
    const std::uint32_t from = m_current;
    enter(m_tree.folder(m_current).parent);
    // Back where it came from: that folder's row has the focus.
    for (std::size_t i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].folder && m_rows[i].index == from) {
            // click expects a shown row number, so the place in m_rows is converted by counting
            // the shown rows before it.
            if (m_live.shown(i)) click(m_live.before(i), false, false);
            break;
        }
    return true;
}

void Browser::sort_by(SortKey key) {
    // From Name, choosing Size sorts ascending; choosing Size again flips to descending.
    m_descending = key == m_key ? !m_descending : false;
    m_key = key;
    order_rows();
}

bool Browser::row_is_folder(const BrowserRow& row) const {
    return row.folder || (*m_entries)[row.index].is_dir;
}

std::string_view Browser::row_name(const BrowserRow& row) const {
    if (row.folder) return m_tree.folder(static_cast<std::uint32_t>(row.index)).name();
    const std::string_view name = (*m_entries)[row.index].name;
    if (m_filtering) return name;
    std::size_t start = name.size();
    // Stored names may use either separator. Both "docs/a.txt" and "docs\a.txt" give "a.txt".
    while (start > 0 && name[start - 1] != '/' && name[start - 1] != '\\')
        --start;
    return name.substr(start);
}

std::string Browser::row_path(const BrowserRow& row) const {
    if (row.folder) return m_tree.folder(static_cast<std::uint32_t>(row.index)).path + "/";
    return (*m_entries)[row.index].name;
}

std::uint64_t Browser::row_size(const BrowserRow& row) const {
    if (row.folder) return m_tree.folder(static_cast<std::uint32_t>(row.index)).size;
    return (*m_entries)[row.index].size;
}

std::uint64_t Browser::row_packed(const BrowserRow& row) const {
    if (row.folder) return m_tree.folder(static_cast<std::uint32_t>(row.index)).packed;
    return (*m_entries)[row.index].compressed_size;
}

std::optional<std::int64_t> Browser::row_modified(const BrowserRow& row) const {
    if (row.folder) {
        const FolderNode& node = m_tree.folder(static_cast<std::uint32_t>(row.index));
        // A folder known only from the paths of its contents has no stored date.
        if (!node.entry) return std::nullopt;
        return (*m_entries)[*node.entry].modified;
    }
    return (*m_entries)[row.index].modified;
}

// ---- Picking -------------------------------------------------------------------------------

std::size_t Browser::key_of(const BrowserRow& row) const {
    // Keeps the two kinds of index apart in one array: with 3 entries, entry 2 has key 2 and
    // folder 2 has key 5.
    return row.folder ? m_entries->size() + row.index : row.index;
}

void Browser::set_picked(std::size_t row, bool on) {
    std::uint8_t& pick = m_picks[key_of(m_rows[row])];
    // Setting a pick to the state it already has changes nothing, which keeps m_picked_count equal
    // to the number of set flags.
    if ((pick != 0) == on) return;
    pick = on ? 1 : 0;
    if (on)
        ++m_picked_count;
    else
        --m_picked_count;
}

bool Browser::picked(std::size_t row) const {
    return row < row_count() && m_picks[key_of(m_rows[m_live.nth(row)])] != 0;
}

void Browser::clear_picks() {
    if (m_picked_count != 0) std::fill(m_picks.begin(), m_picks.end(), std::uint8_t{0});
    m_picked_count = 0;
    m_anchor.reset();
    m_focus.reset();
}

void Browser::pick_all() {
    for (std::size_t row = 0; row < m_rows.size(); ++row)
        if (m_live.shown(row)) set_picked(row, true);
}

std::optional<std::size_t> Browser::focus() const {
    // The stored place may belong to a row that has left, so it is turned into a shown number and
    // capped at the last row.
    if (!m_focus || row_count() == 0) return std::nullopt;
    // A focused row that has left hands the focus to the row now in its place.
    return std::min(m_live.before(*m_focus), row_count() - 1);
}

void Browser::click(std::size_t shown, bool ctrl, bool shift) {
    if (shown >= row_count()) return;
    const std::size_t row = m_live.nth(shown);
    if (shift && m_anchor) {
        if (!ctrl) {
            // clear_picks also drops the anchor, so it is saved and put back. Repeated Shift
            // clicks then extend from the same row. With Ctrl held too, the range is added to the
            // existing picks.
            const std::optional<std::size_t> anchor = m_anchor;
            clear_picks();
            m_anchor = anchor;
        }
        const auto [from, to] = std::minmax(*m_anchor, row);
        // The range runs over places in m_rows, both ends included, and passes over rows that have
        // left.
        for (std::size_t r = from; r <= to; ++r)
            if (m_live.shown(r)) set_picked(r, true);
    } else if (ctrl) {
        set_picked(row, !picked(shown));
        m_anchor = row;
    } else {
        clear_picks();
        set_picked(row, true);
        m_anchor = row;
    }
    // Set last, because clear_picks on the paths above resets the focus.
    m_focus = row;
}

void Browser::move_focus(long delta, bool shift) {
    if (row_count() == 0) return;
    const long last = static_cast<long>(row_count()) - 1;
    const std::optional<std::size_t> at = focus();
    // Without a focus the start lies just outside the list. With 5 rows, +1 goes from -1 to row 0
    // and -1 goes from 5 to row 4.
    const long from = at ? static_cast<long>(*at) : (delta > 0 ? -1 : last + 1);
    const long to = std::clamp(from + delta, 0L, last);
    click(static_cast<std::size_t>(to), false, shift);
}

engine::EntrySelection Browser::chosen() const {
    engine::EntrySelection selection;
    const bool picks = m_picked_count != 0;
    if (!picks && !m_filtering) return selection;
    for (std::size_t row = 0; row < m_rows.size(); ++row) {
        // Needed when filtering without picks, where a row's presence alone selects it; departed
        // rows must not be listed.
        if (!m_live.shown(row)) continue;
        const BrowserRow& r = m_rows[row];
        if (picks && m_picks[key_of(r)] == 0) continue;
        // Both kinds of row give the same form of name: a folder's path and a directory entry
        // "docs/" each become "docs".
        selection.names.insert(r.folder ? m_tree.folder(static_cast<std::uint32_t>(r.index)).path
                                        : normal_entry_name((*m_entries)[r.index].name));
    }
    return selection;
}

// ---- Following a reclaim -------------------------------------------------------------------

void Browser::hide_row(std::size_t key) {
    const std::uint32_t at = m_position[key];
    // The stored place can be UINT32_MAX for a row never listed, or left over from an earlier
    // view. Comparing the key proves that this row really sits there now.
    if (at >= m_rows.size() || key_of(m_rows[at]) != key || !m_live.shown(at)) return;
    // Unpicked before removal so that picked_count no longer includes a row that can't be seen.
    set_picked(at, false);
    m_live.remove(at);
}

void Browser::follow_reclaim(std::size_t remaining, const std::vector<std::size_t>& file_order) {
    // Counts only move down. A repeated or higher remaining does nothing, as those ranks were
    // handled already.
    if (!m_entries || remaining >= m_kept) return;
    const std::vector<engine::ArchiveEntry>& entries = *m_entries;
    std::vector<std::uint32_t> emptied;
    // With m_kept 10 and remaining 7, ranks 7, 8 and 9 are handled. A non-empty file_order needs
    // an item for each of these ranks.
    for (std::size_t rank = remaining; rank < m_kept; ++rank) {
        const std::size_t entry = file_order.empty() ? rank : file_order[rank];
        // An entry is processed once even if file_order repeats it; a second take_out would
        // subtract its sizes again.
        if (entry >= entries.size() || m_left[entry] != 0) continue;
        m_left[entry] = 1;
        if (!entries[entry].is_dir) ++m_files_taken;
        hide_row(entry);
        emptied.clear();
        m_tree.take_out(entries, entry, emptied);
        // Folder keys start after the entries. A folder that isn't a row of the current view is
        // ignored by hide_row, but its zero live count keeps it out of later views.
        for (const std::uint32_t folder : emptied)
            hide_row(entries.size() + folder);
    }
    m_kept = remaining;
}

}  // namespace quarn::app
