// The FUSE side of the durable-state model (see durable_fs.hpp). Requests are served by
// libfuse's high-level, path-based interface on one thread of the test process; each
// handler forwards to the backing folder through *at() calls on its descriptor, maps the
// backing inode numbers to the model's own, and records operations and flushes.
#define FUSE_USE_VERSION 31

#include "support/durable_fs/durable_fs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fuse.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <unordered_map>

// libfuse 3.14's fuse_destroy() makes a request context for the calling thread and then
// deletes the thread-local key that would free it: a small leak per session inside the
// library, not ours. LeakSanitizer reads this list in the builds that have it.
extern "C" const char* __lsan_default_suppressions() {
    // LeakSanitizer drops the leaks whose stack passes through a module matching this pattern, so
    // leaks of the model's own code are still reported.
    return "leak:libfuse3.so\n";
}

namespace quarn::testing {
namespace fs = std::filesystem;

namespace {

// Reads the reason from errno, so it belongs directly after the call that failed.
[[noreturn]] void fail_with(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// The relative form of a FUSE path ("/a/b" -> "a/b", "/" -> ".") for the *at() calls.
const char* relative(const char* path) {
    // The result points into `path` and lives no longer than it. For "/" the remainder would be an
    // empty name, which the *at() calls refuse with ENOENT; "." names the folder behind the
    // descriptor instead.
    return path[1] == '\0' ? "." : path + 1;
}

// Reads by position with pread, so the offset of a descriptor that belongs to an open file of the
// program under test does not move.
std::string read_all(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) fail_with("fstat");
    std::string data(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::pread(fd, data.data() + done, data.size() - done,
                                  static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail_with("pread");
        // The file ended before the size fstat gave; without this the loop would never finish.
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    data.resize(done);
    return data;
}

// The names in a folder, read through a descriptor of our own.
std::vector<std::string> list_names(int folder_fd) {
    // Opening "." gives a separate directory position. A dup() would share it with the caller's
    // handle, and a second listing through that handle would start at the end.
    const int fd = ::openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) fail_with("openat .");
    // From here on success the stream owns `fd` and closedir() closes it; on failure the
    // descriptor is still ours to close.
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        fail_with("fdopendir");
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

// Writes from the descriptor's current offset and carries on after a short write, so a large
// snapshot is written whole or the call throws.
void write_all(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail_with("write");
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

// `k` counts the operations already made, so the last of them is at index k - 1: k = 3 names
// operations[2], and k = 0 is the state before the first one.
std::string DurableHistory::describe(std::uint64_t k) const {
    if (k == 0) return "0 start";
    if (k > operations.size()) return std::to_string(k) + " (beyond the recording)";
    return std::to_string(k) + " " + operations[k - 1];
}

// Lists the operation numbers that made something durable. Events at operation 0 are the starting
// state, not flushes. Events are appended in operation order, so comparing with the last entry is
// enough to merge the many snapshots of one whole-tree flush: operations 0, 0, 4, 4, 9 give {4,
// 9}.
std::vector<std::uint64_t> DurableHistory::flushes() const {
    std::vector<std::uint64_t> out;
    for (const DurableEvent& event : events)
        if (event.operation != 0 && (out.empty() || out.back() != event.operation))
            out.push_back(event.operation);
    return out;
}

// Works in two passes: it picks the last snapshot of each inode up to k, then walks from the root
// by durable names alone. A flushed file that no durable folder names is therefore not written,
// and a durable name whose file was never flushed becomes an empty file. `folder` must already
// exist; the returned map lets power_loss() keep the identities.
std::map<std::uint64_t, std::uint64_t> materialise(const DurableHistory& history,
                                                    std::uint64_t k, const fs::path& folder) {
    // The latest snapshot of each inode up to k.
    std::unordered_map<std::uint64_t, const FileSnapshot*> files;
    // Both maps point into `history.events`, so the history must stay unchanged while they are in
    // use.
    std::unordered_map<std::uint64_t, const FolderSnapshot*> folders;
    for (const DurableEvent& event : history.events) {
        // Events are in operation order, so the first later one ends the search. A flush is
        // recorded before its snapshot is taken and counts as done at its own number: one recorded
        // as operation 5 is missing at k = 4 and present at k = 5.
        if (event.operation > k) break;
        if (const auto* file = std::get_if<FileSnapshot>(&event.snapshot))
            files[event.id] = file;
        else
            folders[event.id] = &std::get<FolderSnapshot>(event.snapshot);
    }

    std::map<std::uint64_t, std::uint64_t> ids;  // backing inode -> model inode
    std::unordered_map<std::uint64_t, fs::path> written;  // model inode -> first path
    std::set<std::uint64_t> on_path;  // folders being written (stale names may loop)
    auto note = [&](const fs::path& path, std::uint64_t id) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) fail_with("lstat " + path.string());
        ids[static_cast<std::uint64_t>(st.st_ino)] = id;
    };
    // A std::function, because the lambda has to call itself by name for nested folders.
    std::function<void(std::uint64_t, const fs::path&)> write_folder =
        [&](std::uint64_t id, const fs::path& path) {
            note(path, id);
            const auto found = folders.find(id);
            if (found == folders.end()) return;  // a folder whose names were never flushed
            on_path.insert(id);
            for (const auto& [name, child] : found->second->children) {
                const fs::path item = path / name;
                if (child.folder) {
                    // A folder is in one place; a stale durable name elsewhere (moved
                    // between two folders flushed at different times) is left out.
                    if (on_path.count(child.id) != 0 || written.count(child.id) != 0) continue;
                    // Marked before descending, so stale names that form a loop end: if A lists B
                    // and B lists A, the walk from A into B finds A already written and skips it.
                    written[child.id] = item;
                    if (::mkdir(item.c_str(), 0755) != 0) fail_with("mkdir " + item.string());
                    write_folder(child.id, item);
                    continue;
                }
                if (const auto first = written.find(child.id); first != written.end()) {
                    // Two durable names of one file: a hard link keeps it one file.
                    if (::link(first->second.c_str(), item.c_str()) != 0)
                        fail_with("link " + item.string());
                    continue;
                }
                written[child.id] = item;
                // Without a snapshot only the name was durable: the file is created empty, with a
                // default mode and the current time.
                const auto snapshot = files.find(child.id);
                const mode_t mode = snapshot != files.end() ? snapshot->second->mode : 0644;
                // A read-only mode does not hinder the write below: it applies to later opens,
                // while the descriptor that creates the file is writable.
                const int fd = ::open(item.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
                if (fd < 0) fail_with("create " + item.string());
                if (snapshot != files.end()) {
                    write_all(fd, *snapshot->second->data);
                    // Set after the data, because writing would move the modification time again.
                    // The access time is left alone.
                    const timespec times[2] = {
                        {0, UTIME_OMIT},
                        {static_cast<time_t>(snapshot->second->mtime_sec),
                         static_cast<long>(snapshot->second->mtime_nsec)}};
                    if (::futimens(fd, times) != 0) fail_with("futimens " + item.string());
                }
                ::close(fd);
                // One note per file is enough: a hard link added later has the same backing inode.
                note(item, child.id);
            }
            on_path.erase(id);
        };
    write_folder(kRootId, folder);
    return ids;
}

// Shared by the thread that serves requests and the test thread that calls the model's methods.
// The mutex guards the root descriptor, the identities and the history; `session` and `loop` are
// touched only by mount() and the destructor.
struct DurableFs::State {
    std::mutex mutex;
    fs::path store_base;    // backing folders live here, one per reboot
    // The number in the current backing folder's name: mount() makes store-0 and each power loss
    // moves on to the next.
    int generation = 0;
    int root_fd = -1;       // the current backing folder
    std::unordered_map<std::uint64_t, std::uint64_t> ids;  // backing inode -> model inode
    // Not reset by a power loss, so a file created afterwards cannot get the identity of one from
    // before it.
    std::uint64_t next_id = kRootId + 1;
    DurableHistory history;
    fuse* session = nullptr;
    std::thread loop;

    // Gives an inode met for the first time the next free number, and the same number on every
    // later call until the map is replaced or assign_new() overrides it.
    std::uint64_t id_of(ino_t backing) {
        const auto key = static_cast<std::uint64_t>(backing);
        if (const auto found = ids.find(key); found != ids.end()) return found->second;
        return ids[key] = next_id++;
    }
    // A new inode on the backing side is a new model inode, even if the backing file
    // system reuses a number it freed.
    void assign_new(ino_t backing) { ids[static_cast<std::uint64_t>(backing)] = next_id++; }

    // Handlers call this before the system call, so an attempt that fails also takes an operation
    // number. Flushes rely on the same order: the snapshot that follows is stamped with the
    // flush's own number.
    void record(std::string what) { history.operations.push_back(std::move(what)); }
    // The number of the latest operation, or 0 when none has been recorded since the history was
    // cleared, which marks a snapshot as the starting state.
    std::uint64_t operation() const { return history.operations.size(); }

    // Keeps the whole content rather than a difference, so materialise() needs only the latest
    // snapshot of a file. The descriptor must be readable.
    void snapshot_file(int fd) {
        struct stat st {};
        if (::fstat(fd, &st) != 0) fail_with("fstat");
        FileSnapshot file;
        file.data = std::make_shared<const std::string>(read_all(fd));
        file.mtime_sec = st.st_mtim.tv_sec;
        file.mtime_nsec = st.st_mtim.tv_nsec;
        // Keeps the permission, set-id and sticky bits and drops the file type.
        file.mode = st.st_mode & 07777;
        history.events.push_back({operation(), id_of(st.st_ino), std::move(file)});
    }

    // Records names and the identities behind them, not the children's contents. A new file whose
    // folder is flushed but which is not flushed itself therefore comes back under its name, but
    // empty.
    void snapshot_folder(int folder_fd) {
        struct stat st {};
        if (::fstat(folder_fd, &st) != 0) fail_with("fstat");
        FolderSnapshot folder;
        for (const std::string& name : list_names(folder_fd)) {
            struct stat child {};
            if (::fstatat(folder_fd, name.c_str(), &child, AT_SYMLINK_NOFOLLOW) != 0)
                fail_with("fstatat " + name);
            folder.children[name] = {id_of(child.st_ino), S_ISDIR(child.st_mode)};
        }
        history.events.push_back({operation(), id_of(st.st_ino), std::move(folder)});
    }

    // Everything reachable from the backing root, as durable at operation 0.
    void snapshot_tree(int folder_fd) {
        snapshot_folder(folder_fd);
        for (const std::string& name : list_names(folder_fd)) {
            // O_NOFOLLOW makes a symbolic link fail here, which ends the snapshot with an
            // exception; refuse_link() keeps links from being made through the mount.
            const int fd = ::openat(folder_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0) fail_with("open " + name);
            struct stat st {};
            ::fstat(fd, &st);
            if (S_ISDIR(st.st_mode))
                snapshot_tree(fd);
            else if (S_ISREG(st.st_mode))
                snapshot_file(fd);
            ::close(fd);
        }
    }
};

namespace {

// Works only inside a handler, where libfuse provides the request's context.
DurableFs::State& state() {
    return *static_cast<DurableFs::State*>(fuse_get_context()->private_data);
}

// Handlers answer with a negative errno, so this must run before any other call can change it.
int error_code() {
    return -errno;
}

void* on_init(fuse_conn_info*, fuse_config* config) {
    // Every lookup and attribute read goes to the model, so a power loss is seen at once;
    // no page cache, so every read and write is a request; st_ino is the model's.
    config->use_ino = 1;
    config->entry_timeout = 0;
    config->attr_timeout = 0;
    config->negative_timeout = 0;
    config->direct_io = 1;
    // An unlinked open file is removed, not renamed to a hidden name.
    config->hard_remove = 1;
    // Requests on an open file may arrive with a null path, so handlers that can get one use the
    // descriptor in `fi` and test `path` before naming it in a record.
    config->nullpath_ok = 1;
    // libfuse replaces the private data with what init returns, so the state has to be handed back
    // for state() to find it.
    return fuse_get_context()->private_data;
}

int on_getattr(const char* path, struct stat* st, fuse_file_info* fi) {
    auto& s = state();
    const std::lock_guard lock(s.mutex);
    // An open file is asked through its descriptor, since its name may have been removed or
    // renamed meanwhile.
    const int rc = fi != nullptr ? ::fstat(static_cast<int>(fi->fh), st)
                                 : ::fstatat(s.root_fd, relative(path), st, AT_SYMLINK_NOFOLLOW);
    if (rc != 0) return error_code();
    // Programs see the model's number, which stays the same over a power loss although the file is
    // then a new one in another backing folder.
    st->st_ino = static_cast<ino_t>(s.id_of(st->st_ino));
    return 0;
}

int on_access(const char* path, int mask) {
    auto& s = state();
    const std::lock_guard lock(s.mutex);
    return ::faccessat(s.root_fd, relative(path), mask, 0) == 0 ? 0 : error_code();
}

int on_readlink(const char* path, char* buffer, std::size_t size) {
    auto& s = state();
    const std::lock_guard lock(s.mutex);
    // readlinkat() adds no terminator, so one byte is held back for it: a buffer of 10 takes at
    // most 9 characters of the target.
    const ssize_t n = ::readlinkat(s.root_fd, relative(path), buffer, size - 1);
    if (n < 0) return error_code();
    buffer[n] = '\0';
    return 0;
}

// Serves both hard and symbolic links, whose handlers have the same signature.
int refuse_link(const char*, const char*) {
    return -EPERM;
}

int on_mknod(const char*, mode_t, dev_t) {
    return -EPERM;
}

int on_mkdir(const char* path, mode_t mode) {
    auto& s = state();
    const std::lock_guard lock(s.mutex);
    s.record(std::string("mkdir ") + relative(path));
    if (::mkdirat(s.root_fd, relative(path), mode) != 0) return error_code();
    struct stat st {};
    // The backing file system may reuse the number of something deleted. Under the old identity
    // the new folder would inherit that one's snapshots in materialise().
    if (::fstatat(s.root_fd, relative(path), &st, AT_SYMLINK_NOFOLLOW) == 0) s.assign_new(st.st_ino);
    return 0;
}

// Only the live name goes. The durable one stays until the parent folder's next flush, so a power
// loss before that brings the file back as last flushed.
int on_unlink(const char* path) {
    auto& s = state();
    const std::lock_guard lock(s.mutex);
    s.record(std::string("unlink ") + relative(path));
    return ::unlinkat(s.root_fd, relative(path), 0) == 0 ? 0 : error_code();
}

int on_rmdir(const char* path) {
    auto& s = state();
    const std::lock_guard lock(s.mutex);
    s.record(std::string("rmdir ") + relative(path));
    return ::unlinkat(s.root_fd, relative(path), AT_REMOVEDIR) == 0 ? 0 : error_code();
}

// The backing inode does not change, so the identity follows the file to its new name. The flags
// are passed on, so a rename that must not replace its target stays one. Between two folders each
// side becomes durable with its own folder's flush, so a power loss can leave both names or
// neither.
int on_rename(const char* from, const char* to, unsigned int flags) {
    auto& s = state();
    const std::lock_guard lock(s.mutex);
    s.record(std::string("rename ") + relative(from) + " -> " + relative(to));
    return ::renameat2(s.root_fd, relative(from), s.root_fd, relative(to), flags) == 0
               ? 0
               : error_code();
}

int on_chmod(const char* path, mode_t mode, fuse_file_info* fi) {
    auto& s = state();
    const std::lock_guard lock(s.mutex);
    s.record(std::string("chmod ") + (path ? relative(path) : "(open file)"));
    const int rc = fi != nullptr ? ::fchmod(static_cast<int>(fi->fh), mode)
                                 : ::fchmodat(s.root_fd, relative(path), mode, 0);
    return rc == 0 ? 0 : error_code();
}

// Snapshots hold no owner, so a change made here does not outlast a power loss.
int on_chown(const char* path, uid_t uid, gid_t gid, fuse_file_info* fi) {
    auto& s = state();
    const std::lock_guard lock(s.mutex);
    s.record(std::string("chown ") + (path ? relative(path) : "(open file)"));
    const int rc = fi != nullptr
                       ? ::fchown(static_cast<int>(fi->fh), uid, gid)
                       : ::fchownat(s.root_fd, relative(path), uid, gid, AT_SYMLINK_NOFOLLOW);
    return rc == 0 ? 0 : error_code();
}

int on_truncate(const char* path, off_t size, fuse_file_info* fi) {
    auto& s = state();
    const std::lock_guard lock(s.mutex);
    s.record("truncate " + std::string(path ? relative(path) : "(open file)") + " to " +
             std::to_string(size));
    if (fi != nullptr) return ::ftruncate(static_cast<int>(fi->fh), size) == 0 ? 0 : error_code();
    // No open handle came with the request, so one is opened just for this call.
    const int fd = ::openat(s.root_fd, relative(path), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return error_code();
    // The result is fixed before close(), which could overwrite errno.
    const int rc = ::ftruncate(fd, size) == 0 ? 0 : error_code();
    ::close(fd);
    return rc;
}

// The new time is durable only once the file is flushed again: a time set after the last flush is
// lost with the power.
int on_utimens(const char* path, const timespec times[2], fuse_file_info* fi) {
    auto& s = state();
    const std::lock_guard lock(s.mutex);
    s.record(std::string("utimens ") + (path ? relative(path) : "(open file)"));
    const int rc = fi != nullptr
                       ? ::futimens(static_cast<int>(fi->fh), times)
                       : ::utimensat(s.root_fd, relative(path), times, AT_SYMLINK_NOFOLLOW);
    return rc == 0 ? 0 : error_code();
}

int on_create(const char* path, mode_t mode, fuse_file_info* fi) {
    auto& s = state();
    const std::lock_guard lock(s.mutex);
    s.record(std::string("create ") + relative(path));
    // The caller's flags as given: O_EXCL stays exclusive on the backing side too.
    const int fd = ::openat(s.root_fd, relative(path), fi->flags | O_CREAT | O_CLOEXEC, mode);
    if (fd < 0) return error_code();
    struct stat st {};
    ::fstat(fd, &st);
    s.assign_new(st.st_ino);
    // The descriptor travels in `fh` through every later request on this open file, until
    // on_release() closes it.
    fi->fh = static_cast<std::uint64_t>(fd);
    return 0;
}

// Not recorded, because opening a file changes nothing that a power loss could undo.
int on_open(const char* path, fuse_file_info* fi) {
    auto& s = state();
    const std::lock_guard lock(s.mutex);
    // The kernel sends O_TRUNC as a separate truncate request.
    const int fd = ::openat(s.root_fd, relative(path), (fi->flags & ~O_TRUNC) | O_CLOEXEC);
    if (fd < 0) return error_code();
    fi->fh = static_cast<std::uint64_t>(fd);
    return 0;
}

int on_read(const char*, char* buffer, std::size_t size, off_t offset, fuse_file_info* fi) {
    const ssize_t n = ::pread(static_cast<int>(fi->fh), buffer, size, offset);
    return n < 0 ? error_code() : static_cast<int>(n);
}

// Changes the backing file only; the bytes become durable when a flush takes a snapshot. The
// record names the inode because the path may be null here.
int on_write(const char*, const char* data, std::size_t size, off_t offset, fuse_file_info* fi) {
    auto& s = state();
    const std::lock_guard lock(s.mutex);
    struct stat st {};
    ::fstat(static_cast<int>(fi->fh), &st);
    s.record("write " + std::to_string(size) + " bytes at " + std::to_string(offset) +
             " of inode " + std::to_string(s.id_of(st.st_ino)));
    const ssize_t n = ::pwrite(static_cast<int>(fi->fh), data, size, offset);
    return n < 0 ? error_code() : static_cast<int>(n);
}

int on_statfs(const char*, struct statvfs* out) {
    auto& s = state();
    const std::lock_guard lock(s.mutex);
    return ::fstatvfs(s.root_fd, out) == 0 ? 0 : error_code();
}

int on_flush(const char*, fuse_file_info*) {
    return 0;  // close() is not a flush to the device
}

// Arrives once per open file, after its last descriptor is closed, and not at each close() as
// on_flush() does.
int on_release(const char*, fuse_file_info* fi) {
    ::close(static_cast<int>(fi->fh));
    return 0;
}

// Both kinds of flush take the same snapshot, with data, time and mode; they differ only in the
// name recorded.
int on_fsync(const char*, int datasync, fuse_file_info* fi) {
    auto& s = state();
    const std::lock_guard lock(s.mutex);
    struct stat st {};
    ::fstat(static_cast<int>(fi->fh), &st);
    s.record(std::string(datasync != 0 ? "fdatasync" : "fsync") + " inode " +
             std::to_string(s.id_of(st.st_ino)));
    // The backing folder need not reach its device: the model keeps what is durable.
    s.snapshot_file(static_cast<int>(fi->fh));
    return 0;
}

int on_opendir(const char* path, fuse_file_info* fi) {
    auto& s = state();
    const std::lock_guard lock(s.mutex);
    const int fd = ::openat(s.root_fd, relative(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return error_code();
    fi->fh = static_cast<std::uint64_t>(fd);
    return 0;
}

int on_readdir(const char*, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info* fi,
               fuse_readdir_flags) {
    auto& s = state();
    const std::lock_guard lock(s.mutex);
    const int folder = static_cast<int>(fi->fh);
    try {
        // The whole listing is given in one call. The offset 0 passed to `fill` tells libfuse so,
        // and it then serves continued reads from its own buffer.
        for (const std::string& name : list_names(folder)) {
            struct stat st {};
            if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            st.st_ino = static_cast<ino_t>(s.id_of(st.st_ino));
            fill(buffer, name.c_str(), &st, 0, static_cast<fuse_fill_dir_flags>(0));
        }
    } catch (const std::exception&) {
        return -EIO;
    }
    return 0;
}

int on_releasedir(const char*, fuse_file_info* fi) {
    ::close(static_cast<int>(fi->fh));
    return 0;
}

// Makes additions, removals and renames in this one folder durable together. Its subfolders' names
// need flushes of their own.
int on_fsyncdir(const char*, int datasync, fuse_file_info* fi) {
    auto& s = state();
    const std::lock_guard lock(s.mutex);
    struct stat st {};
    ::fstat(static_cast<int>(fi->fh), &st);
    s.record(std::string(datasync != 0 ? "fdatasync" : "fsync") + " folder inode " +
             std::to_string(s.id_of(st.st_ino)));
    try {
        s.snapshot_folder(static_cast<int>(fi->fh));
    } catch (const std::exception&) {
        return -EIO;
    }
    return 0;
}

// A handler left unset stays null, and libfuse answers such a request by itself.
fuse_operations make_operations() {
    fuse_operations ops{};
    ops.init = on_init;
    ops.getattr = on_getattr;
    ops.access = on_access;
    ops.readlink = on_readlink;
    ops.mknod = on_mknod;
    ops.mkdir = on_mkdir;
    ops.unlink = on_unlink;
    ops.rmdir = on_rmdir;
    ops.symlink = refuse_link;
    ops.link = refuse_link;
    ops.rename = on_rename;
    ops.chmod = on_chmod;
    ops.chown = on_chown;
    ops.truncate = on_truncate;
    ops.utimens = on_utimens;
    ops.create = on_create;
    ops.open = on_open;
    ops.read = on_read;
    ops.write = on_write;
    ops.statfs = on_statfs;
    ops.flush = on_flush;
    ops.release = on_release;
    ops.fsync = on_fsync;
    ops.opendir = on_opendir;
    ops.readdir = on_readdir;
    ops.releasedir = on_releasedir;
    ops.fsyncdir = on_fsyncdir;
    return ops;
}

// The caller owns the descriptor returned.
int open_folder(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) fail_with("open " + path.string());
    return fd;
}

}  // namespace

// Returns null with the reason in `why` where FUSE cannot be used, which the fixture turns into a
// skipped test. Failures to prepare the backing folder throw instead.
std::unique_ptr<DurableFs> DurableFs::mount(const fs::path& work, std::string& why) {
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        why = std::string("/dev/fuse cannot be opened: ") + std::strerror(errno);
        return nullptr;
    }
    std::unique_ptr<DurableFs> model(new DurableFs());
    model->m_mount = work / "mount";
    model->m_state = std::make_unique<State>();
    State& s = *model->m_state;
    s.store_base = work;
    fs::create_directories(model->m_mount);
    const fs::path store = work / "store-0";
    fs::create_directories(store);
    s.root_fd = open_folder(store);
    struct stat st {};
    ::fstat(s.root_fd, &st);
    // Has to be in place before the first request: id_of() would otherwise give the root a fresh
    // number, and materialise() starts its walk at kRootId.
    s.ids[static_cast<std::uint64_t>(st.st_ino)] = kRootId;

    static const fuse_operations operations = make_operations();
    char program[] = "quarn-durable-fs";
    char option[] = "-o";
    char settings[] = "fsname=quarn-durable,subtype=quarn-durable";
    char* argv[] = {program, option, settings, nullptr};
    fuse_args args = FUSE_ARGS_INIT(3, argv);
    s.session = fuse_new(&args, &operations, sizeof operations, &s);
    fuse_opt_free_args(&args);
    if (s.session == nullptr) {
        why = "libfuse could not start a session";
        return nullptr;
    }
    if (fuse_mount(s.session, model->m_mount.c_str()) != 0) {
        fuse_destroy(s.session);
        // Returning destroys `model`; a null session tells the destructor there is nothing to
        // unmount or destroy, and it only closes the root descriptor.
        s.session = nullptr;
        why = "mounting a FUSE file system failed (libfuse says why above)";
        return nullptr;
    }
    // One thread serves every request in order; the test thread only ever waits on it.
    fuse* session = s.session;
    s.loop = std::thread([session] { fuse_loop(session); });
    return model;
}

DurableFs::~DurableFs() {
    // There is no state yet if mount() threw before creating it.
    if (!m_state) return;
    State& s = *m_state;
    if (s.session != nullptr) {
        // The order matters. The exit flag alone does not wake a loop that waits for a request, so
        // the unmount has to end the connection; the thread is joined before the session it uses
        // is destroyed, and the root descriptor is closed once no handler can need it.
        fuse_exit(s.session);
        fuse_unmount(s.session);  // the loop sees the connection end and returns
        if (s.loop.joinable()) s.loop.join();
        fuse_destroy(s.session);
    }
    if (s.root_fd >= 0) ::close(s.root_fd);
}

// Takes everything now in the tree as durable, flushed or not, so a test can write its inputs
// without flushing them. The history is cleared first, which stamps these snapshots with operation
// 0.
void DurableFs::start_recording() {
    State& s = *m_state;
    const std::lock_guard lock(s.mutex);
    s.history = {};
    s.snapshot_tree(s.root_fd);
}

// Recorded as one operation however many files and folders it covers. The mutex keeps requests
// from other threads out until the whole tree has been taken.
void DurableFs::flush_everything() {
    State& s = *m_state;
    const std::lock_guard lock(s.mutex);
    s.record("syncfs");
    s.snapshot_tree(s.root_fd);
}

// Returns a copy that stays valid when power_loss() clears the model's own history. File contents
// are shared, not duplicated.
DurableHistory DurableFs::history() const {
    State& s = *m_state;
    const std::lock_guard lock(s.mutex);
    return s.history;
}

// Replaces the backing folder under the live mount by the durable state after operation k. From
// generation 0 this builds store-1 and then deletes store-0. An empty history with k = 0 leaves
// just an empty root.
void DurableFs::power_loss(const DurableHistory& history, std::uint64_t k) {
    State& s = *m_state;
    const std::lock_guard lock(s.mutex);
    const fs::path old_store = s.store_base / ("store-" + std::to_string(s.generation));
    const fs::path store = s.store_base / ("store-" + std::to_string(++s.generation));
    fs::create_directories(store);
    // Writes straight into the backing folder. Through the mount it would deadlock, since the
    // handlers wait for the mutex held here.
    const std::map<std::uint64_t, std::uint64_t> ids = materialise(history, k, store);
    ::close(s.root_fd);
    s.root_fd = open_folder(store);
    // The old backing numbers mean nothing in the new folder. The map from materialise() gives
    // every survivor its former identity, as a real disk would after a restart.
    s.ids.clear();
    s.ids.insert(ids.begin(), ids.end());
    // What survived is the durable starting state of a new recording, so the resumed run counts
    // its operations from 1.
    s.history = {};
    s.snapshot_tree(s.root_fd);
    std::error_code ignored;
    // Errors are ignored because nothing uses the old folder as the root any more.
    fs::remove_all(old_store, ignored);
}

}  // namespace quarn::testing
