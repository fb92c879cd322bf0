// Archive member names are untrusted. These rules keep every output inside the chosen
// folder, allow only names Windows can create and open, catch collisions that only a
// case-insensitive file system would show, and check the destination before the first
// byte is written: never overwrite, never write through a link, never hit the archive
// or its journal.
#pragma once

#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "engine/name_tree.hpp"
#include "engine/records.hpp"

namespace quarn::engine {

// '/'-separated, no leading or trailing separator, every component checked.
Result<std::string> normalize_archive_path(std::string_view name);
// Names, collisions (NFC + full upper case), folder payloads, encryption, file/folder conflicts.
Status validate_entries(std::span<const ArchiveEntry> entries);
// The output path of a member under an absolute destination folder.
Result<Path> destination_path_for(const Path& destination, std::string_view name);
// The same without looking at the file system: for a job that checked the destination
// first (check_destination), whose folder bookkeeping refuses links level by level
// (FolderFlushes) and that creates files without following one.
Result<Path> output_path_for(const Path& destination, std::string_view name);
// Refuses the path when it, or any existing ancestor, is a link.
Status reject_links(const Path& path);
// reject_links over many paths at one moment of a job (the outputs of one reclaim
// step): each level is looked at once, not once for every path beneath it.
class LinkCheck {
public:
    Status check(const Path& path);

private:
    std::set<Path::string_type> m_checked;
};
// destination_path_for, its levels checked through `links`.
Result<Path> destination_path_for(const Path& destination, std::string_view name,
                                  LinkCheck& links);
// Whether two paths name the same file: equal names by the file system's rules
// (letter case matters on Linux, not on Windows), or one file under two names.
bool same_path(const Path& a, const Path& b);
// Pre-flight of an extraction into `destination`; reads metadata only.
Status check_destination(const Path& destination, std::span<const ArchiveEntry> entries,
                         const Path& archive);

// validate_entries for names that arrive one at a time (an archive read as a stream):
// each entry against the ones before it, so a later duplicate or file/folder conflict is
// refused when it arrives, naming it.
class NamesSoFar {
public:
    Status add(const ArchiveEntry& entry);

private:
    NameTree m_tree;  // per component: a listed file, a listed folder, has names inside
};

// check_destination entry by entry, for an extraction whose catalogue is not known
// before it writes. Folders looked up are remembered: what changes under the destination
// meanwhile is what this job wrote, whose names NamesSoFar keeps apart.
class DestinationCheck {
public:
    // The destination's own checks, once.
    static Result<DestinationCheck> open(const Path& destination);
    DestinationCheck(DestinationCheck&&) noexcept;
    ~DestinationCheck();
    // The output path of `entry`, its levels checked as check_destination does.
    Result<Path> check(const ArchiveEntry& entry);

private:
    class Levels;
    explicit DestinationCheck(std::unique_ptr<Levels> levels);
    std::unique_ptr<Levels> m_levels;
};

}  // namespace quarn::engine
