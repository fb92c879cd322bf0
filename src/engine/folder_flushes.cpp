#include "engine/folder_flushes.hpp"

#include <vector>

#include "platform/filesystem.hpp"

namespace quarn::engine {

Status FolderFlushes::make_folders(const Path& folder) {
    // The levels missing now are the ones this call makes; when another program makes
    // one of them meanwhile, flushing its parent as well costs one flush and is harmless.
    // Folders this job already made or found are not looked up again.
    std::vector<Path> missing;
    for (Path level = folder; !level.empty() && m_present.count(level) == 0;
         level = level.parent_path()) {
        const auto meta = platform::link_metadata(level);
        if (meta || !meta.error().is_not_found()) break;
        missing.push_back(level);
        if (level == level.parent_path()) break;
    }
    TRY(platform::make_folders(folder));
    for (const Path& level : missing) {
        created(level);
        m_made.insert(level);
        m_present.insert(level);
    }
    m_present.insert(folder);
    return {};
}

Status FolderFlushes::flush() {
    // Deepest first, so a folder's name reaches the device after the names inside it.
    for (auto folder = m_changed.rbegin(); folder != m_changed.rend(); ++folder)
        TRY(platform::flush_folder(*folder));
    m_changed.clear();
    return {};
}

}  // namespace quarn::engine
