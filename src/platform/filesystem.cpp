#include "platform/filesystem.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>

#include "platform/fault.hpp"
#include "platform/no_links.hpp"
#include "platform/posix_metadata.hpp"
#include "platform/volume_flush.hpp"
#include "platform/volume_id.hpp"

namespace quarn::platform {
namespace {

Metadata from_stat(const struct stat& st, const struct statfs& fs) {
    Metadata m;
    if (S_ISREG(st.st_mode))
        m.kind = FileKind::Regular;
    else if (S_ISDIR(st.st_mode))
        m.kind = FileKind::Directory;
    else if (S_ISLNK(st.st_mode))
        m.kind = FileKind::Symlink;
    else
        m.kind = FileKind::Other;
    m.size = static_cast<std::uint64_t>(st.st_size);
    m.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    m.identity = {detail::volume_id(fs, st), static_cast<std::uint64_t>(st.st_ino)};
    m.links = static_cast<std::uint64_t>(st.st_nlink);
    m.permissions = static_cast<std::uint32_t>(st.st_mode & 07777);
    return m;
}

// fsync of a folder makes a rename or a new entry in it durable.
Status sync_folder(const Path& folder) {
    // parent_path() of a bare file name is empty, which here means the current folder.
    const int fd =
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fail(system_error(errno, FileOperation::Flush, folder));
    const int rc = ::fsync(fd);
    // Saved now because close may overwrite errno.
    const int e = errno;
    ::close(fd);
    if (rc != 0) return fail(system_error(e, FileOperation::Flush, folder));
    return {};
}

}  // namespace

Error system_error(int error_number) {
    std::string text = std::strerror(error_number);
    // ENOTDIR means a component before the last is not a folder, so the item cannot exist either.
    const bool missing = error_number == ENOENT || error_number == ENOTDIR;
    return Error(std::move(text), missing ? ErrorKind::NotFound : ErrorKind::Other);
}

Error system_error(int error_number, FileOperation operation, const Path& path) {
    return system_error(error_number).about(operation, path);
}

Result<Metadata> metadata(const Path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return fail(system_error(errno, FileOperation::ReadMetadata, path));
    struct statfs fs {};
    if (::statfs(path.c_str(), &fs) != 0)
        return fail(system_error(errno, FileOperation::ReadMetadata, path));
    return from_stat(st, fs);
}

Result<Metadata> link_metadata(const Path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return fail(system_error(errno, FileOperation::ReadMetadata, path));
    // statfs follows a final link; a link itself lives on its folder's file system.
    const Path on = S_ISLNK(st.st_mode) ? path.parent_path() : path;
    struct statfs fs {};
    if (::statfs(on.empty() ? "." : on.c_str(), &fs) != 0)
        return fail(system_error(errno, FileOperation::ReadMetadata, path));
    return from_stat(st, fs);
}

namespace {

// One mkdir, in a parent folder reached without following a link anywhere, so a
// folder swapped for a link after the caller checked the path cannot redirect it.
// Returns 0 or the error number.
int make_folder(const Path& path) {
    const Path parent = path.parent_path();
    const Path name = path.filename();
    // A bare name has no parent to open, and a path ending in a slash has an empty filename; such
    // paths go to mkdir whole.
    if (parent.empty() || name.empty() || name == "." || name == "..")
        return ::mkdir(path.c_str(), 0777) == 0 ? 0 : errno;
    // O_PATH needs no read permission on the parent; the descriptor serves only as the base for
    // mkdirat.
    const int folder =
        detail::open_without_links(AT_FDCWD, parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
    if (folder < 0) return errno;
    const int e = ::mkdirat(folder, name.c_str(), 0777) == 0 ? 0 : errno;
    ::close(folder);
    return e;
}

}  // namespace

// With only "a" present, "a/b/c" fails with ENOENT, the recursion makes "a/b", and the second
// attempt makes "c". The fault hook is asked before each attempt, so three times here for two
// folders.
Status make_folders(const Path& path) {
    if (path.empty()) return {};
    if (!fault::allow_mutation()) return fault::injected_fault(FileOperation::MakeFolder, path);
    int e = make_folder(path);
    if (e == 0) return {};
    if (e == ENOENT) {
        // Ancestors first, then this folder; the kernel reports what blocks it.
        const Path parent = path.parent_path();
        // The recursion ends here: a relative path has run out of parents, or a root is its own
        // parent.
        if (parent.empty() || parent == path)
            return fail(system_error(e, FileOperation::MakeFolder, path));
        TRY(platform::make_folders(parent));
        if (!fault::allow_mutation()) return fault::injected_fault(FileOperation::MakeFolder, path);
        e = make_folder(path);
        if (e == 0) return {};
    }
    // An existing folder is what we wanted (also when another creator won a race); a
    // link to one is not.
    if (e == EEXIST) {
        // If this lookup fails, the original EEXIST is what gets reported.
        if (auto now = link_metadata(path); now && now->is_directory()) return {};
    }
    return fail(system_error(e, FileOperation::MakeFolder, path));
}

namespace {

// Calls `take` with each name in the folder but "." and "..", in the system's order,
// until it returns false.
Status visit_names(const Path& path, const std::function<bool(std::string_view)>& take) {
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return fail(system_error(errno, FileOperation::ListFolder, path));
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            const int e = errno;
            ::closedir(dir);
            if (e != 0) return fail(system_error(e, FileOperation::ListFolder, path));
            return {};
        }
        const std::string_view name = entry->d_name;
        if (name != "." && name != ".." && !take(name)) {
            ::closedir(dir);
            return {};
        }
    }
}

}  // namespace

Result<std::vector<std::string>> list_directory(const Path& path) {
    std::vector<std::string> names;
    TRY(visit_names(path, [&](std::string_view name) {
        names.emplace_back(name);
        return true;
    }));
    return names;
}

Result<bool> folder_is_empty(const Path& path) {
    bool empty = true;
    TRY(visit_names(path, [&](std::string_view) { return empty = false; }));
    return empty;
}

Status remove_file(const Path& path) {
    if (!fault::allow_mutation()) return fault::injected_fault(FileOperation::Delete, path);
    if (::unlink(path.c_str()) != 0) return fail(system_error(errno, FileOperation::Delete, path));
    return {};
}

// One hook check covers both the rename and the sync. If the sync fails, an error is returned
// although `to` has already been replaced.
Status replace_file(const Path& from, const Path& to) {
    if (!fault::allow_mutation()) return fault::injected_fault(FileOperation::Rename, from);
    if (::rename(from.c_str(), to.c_str()) != 0)
        return fail(system_error(errno, FileOperation::Rename, from));
    return sync_folder(to.parent_path());
}

Status set_folder_metadata(const Path& folder, std::optional<std::int64_t> modified_ns,
                           std::optional<std::uint32_t> permissions, bool flushed) {
    if (!modified_ns && !permissions) return {};
    if (!fault::allow_mutation()) return fault::injected_fault(FileOperation::SetMetadata, folder);
    // Opened without following a link anywhere on the path, so a folder swapped for a
    // link after extraction made it cannot pass the change on to another place.
    const int fd = detail::open_without_links(AT_FDCWD, folder.c_str(),
                                              O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd < 0) return fail(system_error(errno, FileOperation::SetMetadata, folder));
    int e = detail::set_metadata(fd, modified_ns, permissions);
    // Durable at once: the folder may no longer be opened once its bits are set.
    if (e == 0 && flushed && ::fsync(fd) != 0) e = errno;
    ::close(fd);
    if (e != 0) return fail(system_error(e, FileOperation::SetMetadata, folder));
    return {};
}

Status rename_new(const Path& from, const Path& to) {
    if (!fault::allow_mutation()) return fault::injected_fault(FileOperation::Rename, from);
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
        // File systems without the flag refuse it with EINVAL: a new hard link is the
        // same promise (it fails when the name exists), and the old name goes after it.
        if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
            return fail(system_error(errno, FileOperation::Rename, from));
        if (::link(from.c_str(), to.c_str()) != 0)
            return fail(system_error(errno, FileOperation::Rename, from));
        if (::unlink(from.c_str()) != 0) {
            const int e = errno;
            (void)::unlink(to.c_str());
            return fail(system_error(e, FileOperation::Rename, from));
        }
    }
    return {};
}

Status check_writable(const Path& path) {
    // The effective ids, as an open for writing would use; a read-only mount is EROFS.
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0)
        return fail(system_error(errno));
    return {};
}

Status remove_empty_folder(const Path& path) {
    if (!fault::allow_mutation()) return fault::injected_fault(FileOperation::Delete, path);
    if (::rmdir(path.c_str()) != 0) return fail(system_error(errno, FileOperation::Delete, path));
    return {};
}

bool same_name(const Path& a, const Path& b) {
    return a.native() == b.native();
}

Status flush_folder(const Path& folder) {
    if (!fault::allow_mutation()) return fault::injected_fault(FileOperation::Flush, folder);
    return sync_folder(folder);
}

namespace {

int open_folder_for_flush(const Path& folder) {
    return ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

}  // namespace

std::optional<std::uint64_t> folder_volume_flush_domain(const Path& folder) {
    const int fd = open_folder_for_flush(folder);
    if (fd < 0) return std::nullopt;
    const std::optional<std::uint64_t> domain = detail::volume_flush_domain(fd);
    ::close(fd);
    return domain;
}

Status flush_folder_volume(const Path& folder) {
    const int fd = open_folder_for_flush(folder);
    if (fd < 0) return fail(system_error(errno, FileOperation::Flush, folder));
    Status flushed = detail::flush_volume(fd, folder);
    ::close(fd);
    return flushed;
}

Result<std::uint64_t> free_space(const Path& path) {
    struct statvfs vfs {};
    if (::statvfs(path.c_str(), &vfs) != 0)
        return fail(system_error(errno, FileOperation::FreeSpace, path));
    const std::uint64_t blocks = vfs.f_bavail;
    const std::uint64_t block_size = vfs.f_frsize;
    // Saturates instead of wrapping: with 4096-byte blocks, any count above 2^52 - 1 yields
    // UINT64_MAX. The zero test guards the division.
    const std::uint64_t free =
        block_size != 0 && blocks > UINT64_MAX / block_size ? UINT64_MAX : blocks * block_size;
    return std::min(free, fault::free_space_cap());
}

Path path_from_utf8(std::string_view text) {
    return Path(std::string(text));
}

std::string path_to_utf8(const Path& path) {
    return path.native();
}

Error fault::injected_error() {
    return system_error(EIO);
}

Result<Path> absolute_path(const Path& path) {
    // Folding is purely textual: "/x/a/../b" becomes "/x/b" even if "a" is a link, and nothing
    // needs to exist.
    if (path.is_absolute()) return path.lexically_normal();
    std::error_code ec;
    const Path cwd = std::filesystem::current_path(ec);
    if (ec) return fail(Error(ec.message()));
    return (cwd / path).lexically_normal();
}

std::uint64_t process_id() {
    return static_cast<std::uint64_t>(::getpid());
}

std::uint64_t system_time_ns() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    // A negative value would wrap to a huge one in the unsigned cast below.
    if (ts.tv_sec < 0) return 0;
    return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000u +
           static_cast<std::uint64_t>(ts.tv_nsec);
}

}  // namespace quarn::platform
