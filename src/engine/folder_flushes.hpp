// Names made durable once per folder. Flushing a file puts its data on the device, not
// its name: that takes a flush of the folder that holds it. A job that creates many
// files in few folders remembers the folders it changed and flushes each one once,
// after the files' own flushes, before it reports success.
#pragma once

#include <set>

#include "engine/records.hpp"

namespace quarn::engine {

class FolderFlushes {
public:
    // Creates `folder` with its missing ancestors (an existing folder is fine), and
    // remembers the parent of every level it had to make.
    Status make_folders(const Path& folder);
    // `item` was created in its parent folder.
    void created(const Path& item) { m_changed.insert(item.parent_path()); }
    // Flushes every remembered folder once; the first failure is returned.
    Status flush();
    // Whether `folder` is one that make_folders created (not one it found).
    bool made(const Path& folder) const { return m_made.count(folder) != 0; }

private:
    std::set<Path> m_made;
    std::set<Path> m_present;  // folders made or found by this job (not looked up again)
    std::set<Path> m_changed;  // folders that hold a name this job created
};

}  // namespace quarn::engine
