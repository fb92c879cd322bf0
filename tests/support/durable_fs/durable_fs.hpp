// A file system that remembers what a power loss would leave: a test-only FUSE layer
// (libfuse 3, never linked into the product) over a real folder.
//
// The model is strict POSIX, nothing more:
// - a file's data, length and times become durable when that file is fsync'ed or
//   fdatasync'ed (through any handle to it, under any of its names);
// - a name created, renamed or removed in a folder becomes durable when that folder
//   is fsync'ed; the folder then holds, durably, exactly the names it has now, each
//   naming the same file (inode) as now;
// - a flush of the whole file system (syncfs) makes everything on it durable as it is
//   at that moment: every file's data, length and times, every folder's names;
// - nothing else is durable: not a write, a truncation or a new name before its flush,
//   not the order of two unflushed changes, not sync_file_range.
// So after a power loss a name shows the last durable content of its file: a file
// created and named durably but never flushed is empty; a file renamed after its last
// flush shows under the durable name (old or new, whichever its folders flushed) with
// the content it had at that flush; a name replaced by a rename keeps naming the old
// file until the folder is flushed; an unlinked file stays until the folder is flushed
// (and an open unlinked file's flushes reach no name); a new folder exists only when its
// parent was flushed after it was made, and holds only the names it flushed itself.
//
// Every request that changes the live state or makes something durable (create, mkdir,
// write, truncate, rename, unlink, rmdir, utimens, chmod, fsync, fsyncdir, syncfs) is one
// numbered operation. The kernel passes no syncfs to a FUSE file system (it answers it
// itself, flushing nothing here), so a test plays it with flush_everything(), called
// where the program under test makes that call. The durable state changes only at the two flushes; each flush
// appends a snapshot (the file's bytes, length and modification time; or the folder's
// name -> inode map) to a history tagged with its operation number. The durable state
// after operation k is the latest snapshot of each inode up to k, read from the root
// down: exact, and as cheap as the snapshots themselves.
//
// A power loss is played on the same mount (same device number): the backing folder is
// replaced by the materialised durable state and inode numbers are kept, so a program
// that recorded a file's identity (device and inode) before the loss finds the same
// identity after it, as on a real file system after a reboot.
//
// Limits: the model plays the least that must survive, never a state where some
// unflushed change happened to reach the disk (a process crash, where everything
// survives, is the other end, proved by the fault hook); links, symbolic links and
// special files are refused (EPERM); extended attributes are not kept.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace quarn::testing {

// What one flush made durable.
struct FileSnapshot {
    std::shared_ptr<const std::string> data;
    std::int64_t mtime_sec = 0;
    std::int64_t mtime_nsec = 0;
    std::uint32_t mode = 0644;
};
struct FolderSnapshot {
    struct Child {
        std::uint64_t id = 0;
        bool folder = false;
    };
    std::map<std::string, Child> children;
};
struct DurableEvent {
    std::uint64_t operation = 0;  // 0: durable before recording started
    std::uint64_t id = 0;         // the model's inode number
    std::variant<FileSnapshot, FolderSnapshot> snapshot;
};

// The recording of a run: every flush's snapshot, and what each operation was.
struct DurableHistory {
    std::vector<DurableEvent> events;       // by operation number
    std::vector<std::string> operations;    // operations[k - 1] describes operation k
    std::uint64_t count() const { return operations.size(); }
    // "17 fsync out/a.txt"; "0 start" for k = 0.
    std::string describe(std::uint64_t k) const;
    // Operation numbers that changed the durable state (the flushes), ascending.
    std::vector<std::uint64_t> flushes() const;
};

// The root folder has inode number 1.
inline constexpr std::uint64_t kRootId = 1;

// Writes the durable state after operation `k` into the empty folder `folder`, file
// times included. Returns backing inode -> model inode for everything written.
std::map<std::uint64_t, std::uint64_t> materialise(const DurableHistory& history,
                                                    std::uint64_t k,
                                                    const std::filesystem::path& folder);

class DurableFs {
public:
    // Mounts an empty model under `work` (mount point and backing folders are made
    // there). Returns nullptr with the reason in `why` where FUSE cannot be used.
    static std::unique_ptr<DurableFs> mount(const std::filesystem::path& work, std::string& why);
    ~DurableFs();
    DurableFs(const DurableFs&) = delete;
    DurableFs& operator=(const DurableFs&) = delete;

    const std::filesystem::path& root() const { return m_mount; }

    // Takes everything now under the mount as durable and numbers operations from 0.
    void start_recording();
    // A syncfs of the mount: one operation after which everything on it is durable as
    // it is now. Called from any thread but the FUSE one, never from a request handler.
    void flush_everything();
    // The recording so far (a copy; snapshots are shared, not copied).
    DurableHistory history() const;

    // A power loss right after operation `k` of `history`, then a reboot: the mount
    // shows the durable state of that moment, with the same inode numbers; recording
    // starts again from it. No file on the mount may be open.
    void power_loss(const DurableHistory& history, std::uint64_t k);

    struct State;  // the FUSE side's state; public for the request handlers only

private:
    DurableFs() = default;
    std::filesystem::path m_mount;
    std::unique_ptr<State> m_state;
};

}  // namespace quarn::testing
