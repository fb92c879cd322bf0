// Metadata, folders, names and the volume: everything about the file system that is
// not an open file. Every error of these functions names its subject (error.hpp): the
// operation that failed and the path it was given.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "platform/identity.hpp"

namespace quarn::platform {

using Path = std::filesystem::path;

enum class FileKind { Regular, Directory, Symlink, Other };

struct Metadata {
    FileKind kind = FileKind::Other;
    std::uint64_t size = 0;
    std::int64_t mtime_ns = 0;
    FileIdentity identity;
    std::uint64_t links = 0;
    // The permission bits (07777 at most). Windows has none: files 0644 (0444 when
    // read-only), folders 0755.
    std::uint32_t permissions = 0;

    bool is_directory() const { return kind == FileKind::Directory; }
    bool is_regular() const { return kind == FileKind::Regular; }
    // The POSIX counterpart of a reparse point (symbolic link, junction).
    bool is_link() const { return kind == FileKind::Symlink; }
};

// Follows symbolic links. A missing item fails with an error of kind NotFound.
Result<Metadata> metadata(const Path& path);
// Describes the item itself, never its link target.
Result<Metadata> link_metadata(const Path& path);

// Creates the folder and any missing ancestors; an existing folder is fine.
Status make_folders(const Path& path);
// The names of a folder's direct children, in the order the system lists them.
Result<std::vector<std::string>> list_directory(const Path& path);
// Whether a folder holds nothing: one listing that stops at the first name, where a
// caller would otherwise look up each name it is about to create.
Result<bool> folder_is_empty(const Path& path);
// Deletes a file (never a folder).
Status remove_file(const Path& path);
// Replaces `to` with `from` atomically and makes the rename durable (flushes the folder).
Status replace_file(const Path& from, const Path& to);
// A folder's last-write time and permission bits, as File::set_metadata gives them to a
// file, made durable before it returns (bits that shut the owner out may keep the
// folder from being opened again); a link at `folder` is refused, never followed.
// Windows makes no separate flush: NTFS logs the change.
// With `flushed` false the change is left for a volume flush of the caller's, made
// through a folder that stays open (flush_folder_volume).
Status set_folder_metadata(const Path& folder, std::optional<std::int64_t> modified_ns,
                           std::optional<std::uint32_t> permissions, bool flushed = true);
// Gives `from` the name `to` only while nothing exists at `to` (never replacing a file,
// a link or a folder; "File exists" otherwise); a failure leaves both names as they were.
// Both must be in one folder or at least on one volume. Not durable by itself:
// flush_folder makes it so.
Status rename_new(const Path& from, const Path& to);
// Whether this process may write the existing file at `path`, as the system decides it
// (a read-only file or volume, missing permission); the error is the system's reason.
Status check_writable(const Path& path);
// Removes a folder that is empty; one that holds anything stays and is an error.
Status remove_empty_folder(const Path& path);
// Whether two paths are one name by the file system's rules: letter case matters on
// Linux and not on Windows. Only the text is compared (see engine::same_path for names
// of one file).
bool same_name(const Path& a, const Path& b);
// Makes the names in a folder durable: a file or folder created, renamed or removed in it
// survives a power loss once this returns. Flushing a file covers its content, not its
// name; POSIX needs an fsync of the folder for that. Windows has no direct counterpart
// (a rename is made durable by MOVEFILE_WRITE_THROUGH instead); a Windows implementation
// may call FlushFileBuffers on a handle to the folder opened with backup semantics where
// the volume allows it, or do nothing.
Status flush_folder(const Path& folder);
// File::volume_flush_domain and File::flush_volume for the file system holding
// `folder`: one flush for the names of many folders. Its handle is opened here: it
// reports the write errors met from now on and those no program was told of yet.
std::optional<std::uint64_t> folder_volume_flush_domain(const Path& folder);
Status flush_folder_volume(const Path& folder);
// Bytes available to this user on the volume holding `path`.
Result<std::uint64_t> free_space(const Path& path);

// Absolute form of `path` against the current folder, folded lexically. On Windows it
// is the system's full path name (GetFullPathNameW), without a trailing separator
// except at a root.
Result<Path> absolute_path(const Path& path);

// Paths as text. File names are UTF-8 text everywhere above this layer; on Windows the
// system's names are UTF-16 and are converted here, a name that is not valid UTF-16 (a
// lone surrogate) becoming text that is not valid UTF-8, so the checks above refuse it
// instead of writing a different name.
Path path_from_utf8(std::string_view text);
std::string path_to_utf8(const Path& path);

std::uint64_t process_id();
// Wall-clock time in nanoseconds since 1970-01-01 UTC (0 before that).
std::uint64_t system_time_ns();

// The error of a failed system call: the system's own text, kind NotFound when the
// item does not exist; with the operation and the path as its subject where known.
Error system_error(int error_number);
Error system_error(int error_number, FileOperation operation, const Path& path);

}  // namespace quarn::platform
