// The archive page's browser: the catalogue as a tree of folders, the rows the list
// shows (the open folder's folders and files, or, while the filter holds text, every
// matching entry with its full name), their order, and which rows are picked.
//
// The tree is built once per opened archive; a folder's rows are put in order when the
// folder is opened or the order changes, never per frame. Picked rows are kept by
// identity, so a new order keeps them; opening another folder or changing the filter
// starts afresh.
//
// While a reclaim runs, the members it has taken out of the archive leave the tree and
// the rows as it reports them, each at a cost of its depth and a few row look-ups.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/entry_filter.hpp"
#include "app/live_rows.hpp"
#include "engine/records.hpp"
#include "engine/selection.hpp"

namespace quarn::app {

// A stored name as the tree reads it: '\' as '/', no leading or trailing '/'.
std::string normal_entry_name(std::string_view name);

struct FolderNode {
    std::string path;  // '/'-separated from the top; empty for the top itself
    std::uint32_t parent = 0;
    std::vector<std::uint32_t> folders;  // folders directly inside
    std::vector<std::size_t> files;      // file entries directly inside
    std::optional<std::size_t> entry;    // its own directory entry, when the archive has one
    std::uint64_t size = 0;              // of every file inside, at any depth
    std::uint64_t packed = 0;
    std::size_t live = 0;                // entries inside or its own, still in the archive
    std::string_view name() const;
};

class ArchiveTree {
public:
    void build(const std::vector<engine::ArchiveEntry>& entries);
    const FolderNode& folder(std::uint32_t index) const { return m_folders[index]; }
    std::size_t folder_count() const { return m_folders.size(); }
    static constexpr std::uint32_t kTop = 0;
    // An entry has left the archive: the totals of the folders above it lose it, and
    // `emptied` gets each folder (below the top) left with nothing.
    void take_out(const std::vector<engine::ArchiveEntry>& entries, std::size_t entry,
                  std::vector<std::uint32_t>& emptied);

private:
    static constexpr std::uint32_t kNoFolder = UINT32_MAX;
    std::vector<FolderNode> m_folders;
    // Per entry, the folder that holds a file, or a directory entry's own folder.
    std::vector<std::uint32_t> m_entry_folder;
};

enum class SortKey { Name, Size, Packed, Modified };

// One row of the list: a folder of the tree, or an entry of the catalogue.
struct BrowserRow {
    bool folder = false;
    std::size_t index = 0;
};

class Browser {
public:
    // Brings the tree and the rows up to date with the archive (`serial` as in
    // EntryFilter) and the filter's matches; `filtering` is true while the filter holds
    // text.
    void update(const std::vector<engine::ArchiveEntry>& entries, std::uint64_t serial,
                const EntryFilter& filter, bool filtering);

    // The rows shown, in order.
    std::size_t row_count() const { return m_live.size(); }
    const BrowserRow& row(std::size_t index) const { return m_rows[m_live.nth(index)]; }
    bool filtering() const { return m_filtering; }
    const ArchiveTree& tree() const { return m_tree; }

    // The open folder and its way down from the top (top first).
    std::uint32_t current() const { return m_current; }
    std::vector<std::uint32_t> trail() const;
    void enter(std::uint32_t folder);
    // Backspace: the folder above; false at the top.
    bool up();

    SortKey sort_key() const { return m_key; }
    bool descending() const { return m_descending; }
    // A click on a column's header: that column ascending, or the other way round when
    // it already orders the list.
    void sort_by(SortKey key);

    // What a row shows and sorts by.
    std::string_view row_name(const BrowserRow& row) const;  // component, or full name
    std::string row_path(const BrowserRow& row) const;       // from the archive's top
    std::uint64_t row_size(const BrowserRow& row) const;
    std::uint64_t row_packed(const BrowserRow& row) const;
    std::optional<std::int64_t> row_modified(const BrowserRow& row) const;
    bool row_is_folder(const BrowserRow& row) const;

    // Picking, by row number in the current order. `focus` is the row the keyboard
    // moves from; Shift extends from `anchor`.
    void click(std::size_t row, bool ctrl, bool shift);
    void pick_all();
    void clear_picks();
    bool picked(std::size_t row) const;
    std::size_t picked_count() const { return m_picked_count; }
    std::optional<std::size_t> focus() const;
    // Moves the focus by `delta` rows (clamped), picking as a click with `shift` does.
    void move_focus(long delta, bool shift);

    // The entries an extraction takes: the picked rows, else every row while
    // filtering, else everything (an empty selection).
    engine::EntrySelection chosen() const;

    // A running reclaim has left `remaining` members in the archive; it takes them from
    // the end of the file, so those past that many in file order are gone. `file_order`
    // lists the entries in file order, or is empty when that is the catalogue's order.
    void follow_reclaim(std::size_t remaining, const std::vector<std::size_t>& file_order);
    // The file entries (directories aside) that have left the archive so.
    std::size_t files_taken() const { return m_files_taken; }

private:
    void reset_rows();
    void order_rows();
    std::size_t key_of(const BrowserRow& row) const;
    // By the row's place in m_rows, shown or not.
    void set_picked(std::size_t row, bool on);
    void hide_row(std::size_t key);
    bool row_left(const BrowserRow& row) const;

    const std::vector<engine::ArchiveEntry>* m_entries = nullptr;
    std::optional<std::uint64_t> m_serial;
    ArchiveTree m_tree;
    std::uint32_t m_current = ArchiveTree::kTop;
    bool m_filtering = false;
    const EntryFilter* m_filter = nullptr;
    std::optional<std::uint64_t> m_filter_generation;
    SortKey m_key = SortKey::Name;
    bool m_descending = false;
    bool m_dirty = true;
    // Every row of the view in order; m_live says which are still shown, and
    // m_position where each row's identity sits.
    std::vector<BrowserRow> m_rows;
    LiveRows m_live;
    std::vector<std::uint32_t> m_position;
    // Entries a reclaim has taken out, and how many of the catalogue in file order it
    // has left.
    std::vector<std::uint8_t> m_left;
    std::size_t m_kept = 0;
    std::size_t m_files_taken = 0;
    // Picked rows by identity: entries first, then folders.
    std::vector<std::uint8_t> m_picks;
    std::size_t m_picked_count = 0;
    // Places in m_rows.
    std::optional<std::size_t> m_anchor;
    std::optional<std::size_t> m_focus;
};

}  // namespace quarn::app
