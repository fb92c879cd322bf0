// The archive page's browser: the catalogue as a tree of folders, the rows the list
// shows (the open folder's folders and files, or, while the filter holds text, every
// matching entry with its full name), their order, and which rows are picked.
//
// The tree is built once per opened archive; a folder's rows are put in order when the
// folder is opened or the order changes, never per frame. Picked rows are kept by
// identity, so a new order keeps them; opening another folder or changing the filter
// starts afresh.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/entry_filter.hpp"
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
    std::string_view name() const;
};

class ArchiveTree {
public:
    void build(const std::vector<engine::ArchiveEntry>& entries);
    const FolderNode& folder(std::uint32_t index) const { return m_folders[index]; }
    std::size_t folder_count() const { return m_folders.size(); }
    static constexpr std::uint32_t kTop = 0;

private:
    std::vector<FolderNode> m_folders;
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

    const std::vector<BrowserRow>& rows() const { return m_rows; }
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
    std::optional<std::size_t> focus() const { return m_focus; }
    // Moves the focus by `delta` rows (clamped), picking as a click with `shift` does.
    void move_focus(long delta, bool shift);

    // The entries an extraction takes: the picked rows, else every row while
    // filtering, else everything (an empty selection).
    engine::EntrySelection chosen() const;

private:
    void reset_rows();
    void order_rows();
    std::size_t key_of(const BrowserRow& row) const;
    void set_picked(std::size_t row, bool on);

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
    std::vector<BrowserRow> m_rows;
    // Picked rows by identity: entries first, then folders.
    std::vector<std::uint8_t> m_picks;
    std::size_t m_picked_count = 0;
    std::optional<std::size_t> m_anchor;
    std::optional<std::size_t> m_focus;
};

}  // namespace quarn::app
