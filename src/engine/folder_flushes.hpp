// Names made durable once per folder. Flushing a file puts its data on the device, not
// its name: that takes a flush of the folder that holds it. A job that creates many
// files in few folders remembers the folders it changed and flushes each one once,
// after the files' own flushes, before it reports success.
//
// It also makes the folders a job writes into, each looked up once: a level met for the
// first time is refused when it is a link, and a level known to exist is not looked up
// again, so a job under deep folders makes one lookup per folder, not one per ancestor
// of every item.
#pragma once

#include <vector>

#include "engine/name_tree.hpp"
#include "engine/records.hpp"

namespace quarn::engine {

// The fewest folders whose changes one flush of their file system makes durable
// instead of a flush each, where the file system has one (platform::flush_folder_volume):
// it also waits for what other programs wrote there, so it pays only for many.
inline constexpr std::size_t kFoldersForVolumeFlush = 16;

class FolderFlushes {
public:
    // Creates `folder` (absolute) with its missing ancestors (an existing folder is
    // fine), and remembers the parent of every level it had to make. A level that is a
    // link is refused ("Symlinks and junctions are not supported: <level>").
    Status make_folders(const Path& folder);
    // `item` was created in its parent folder.
    void created(const Path& item);
    // Flushes every remembered folder once, each after the folders below it; the first
    // failure is returned.
    Status flush();
    // Removes the folders this job made (deepest first) that are empty now; what
    // cannot be removed stays. For a job that failed before it wrote anything there.
    void remove_made();
    // Whether `folder` is one that make_folders created (not one it found).
    bool made(const Path& folder);

private:
    // The nodes of `folder`'s levels, from the root down.
    std::vector<NameTree::Id> levels_of(const Path& folder);
    Path path_of(NameTree::Id node) const;
    void mark_changed(NameTree::Id folder);
    // The changed folders, each after every folder below it, branch by branch.
    std::vector<NameTree::Id> changed_in_post_order() const;

    NameTree m_tree;
    std::vector<NameTree::Id> m_changed;  // folders that hold a name this job created
    std::vector<NameTree::Id> m_made;     // folders this job made, in the order made
};

}  // namespace quarn::engine
