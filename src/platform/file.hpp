// Files on the operating system: RAII handles with positioned I/O.
//
// Sharing: on Windows these are the system's share modes ("full sharing" is read,
// write and delete; "no sharing" is 0, so any other open fails with a sharing
// violation). On POSIX they are modelled with advisory flock locks: "full sharing"
// takes a shared lock, "no sharing" an exclusive one, both non-blocking. The locks
// only exclude other holders of such locks (other instances of this program), which
// is exactly what the reclaim lock must keep out.
//
// Each handle keeps its own position; reads and writes are positioned (pread/pwrite,
// or ReadFile/WriteFile with an offset), so a duplicated handle never moves the
// position of the original.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "platform/error.hpp"
#include "platform/identity.hpp"

namespace quarn::platform {

using Path = std::filesystem::path;

#ifdef _WIN32
using NativeHandle = void*;  // a Windows HANDLE; null when closed
inline constexpr NativeHandle kNoNativeHandle = nullptr;
#else
using NativeHandle = int;  // a file descriptor; -1 when closed
inline constexpr NativeHandle kNoNativeHandle = -1;
#endif

struct FileInfo {
    FileIdentity identity;
    std::uint64_t links = 0;
    std::uint64_t size = 0;
    std::int64_t mtime_ns = 0;  // last write, nanoseconds since 1970-01-01 UTC
    // Last change of the content or the metadata, in the same unit (Windows: the change
    // time). Unlike the last-write time no program can set it back on POSIX, so it shows
    // a write even when the writer restored the last-write time.
    std::int64_t ctime_ns = 0;
};

class File {
public:
    File() = default;
    ~File() { close(); }
    File(File&& other) noexcept
        : m_fd(other.m_fd),
          m_path(std::move(other.m_path)),
          m_position(other.m_position),
          m_not_started(other.m_not_started) {
        other.m_fd = kNoNativeHandle;
    }
    File& operator=(File&& other) noexcept {
        if (this != &other) {
            close();
            m_fd = other.m_fd;
            m_path = std::move(other.m_path);
            m_position = other.m_position;
            m_not_started = other.m_not_started;
            other.m_fd = kNoNativeHandle;
        }
        return *this;
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Every error of a File names its subject (platform/error.hpp): the operation and
    // the path the handle was opened with.

    // Existing file, read only, full sharing.
    static Result<File> open_read(const Path& path);
    // The same, refusing a path that is itself a link or junction instead of following it.
    static Result<File> open_read_no_link(const Path& path);
    // Existing file, read and write, no sharing: fails while anyone else holds it.
    static Result<File> open_exclusive(const Path& path);
    // A new file, read and write, full sharing; fails if anything exists at the path
    // (a symbolic link included), without touching it. `permissions`, when given, are
    // the bits the file is created with, taken as set_metadata takes them (Windows has
    // none): one call less than creating the file and then changing its bits.
    static Result<File> create_new(const Path& path,
                                   std::optional<std::uint32_t> permissions = std::nullopt);
    // Creates or truncates a regular file for writing; never follows a final link.
    static Result<File> create_or_truncate(const Path& path);
    // A nameless file in memory, read and write, gone when the last handle closes
    // (tests and fuzzers feed archives to readers that take a file).
    static Result<File> create_anonymous();

    bool is_open() const { return m_fd != kNoNativeHandle; }
    NativeHandle native_handle() const { return m_fd; }

    // Reads until `buffer` is full or the end of the file; returns the bytes read.
    Result<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) const;
    // Writes all of `data` at `offset`.
    Status write_at(std::uint64_t offset, std::span<const std::uint8_t> data);

    // Sequential access through this handle's own position.
    Result<std::size_t> read(std::span<std::uint8_t> buffer) {
        const std::size_t n = TRY(read_at(m_position, buffer));
        m_position += n;
        return n;
    }
    Status write(std::span<const std::uint8_t> data) {
        TRY(write_at(m_position, data));
        m_position += data.size();
        return {};
    }
    void seek(std::uint64_t offset) { m_position = offset; }
    std::uint64_t position() const { return m_position; }

    Result<std::uint64_t> size() const;
    Result<FileInfo> info() const;
    // Forces data and metadata to the device.
    Status flush();

    // Many files made durable by one flush of their file system instead of one flush
    // each (see engine/flush_pool.hpp). Where the system has such a flush and it also
    // reports write errors (Linux 5.8 and later, on ext2/3/4, XFS, Btrfs, F2FS and
    // tmpfs), volume_flush_domain() names this file's file system (equal values, same
    // file system) and flush_volume() is that flush. Elsewhere the domain is none and
    // each file needs its own flush(): Windows has no volume flush without
    // administrator rights, FUSE drops one (it succeeds without reaching the file
    // system's server), and for network or other file systems it is not known to
    // reach the device.
    std::optional<std::uint64_t> volume_flush_domain() const;
    // Starts writing this file's data to the device without waiting for it; a hint
    // (nothing on Windows), so a later flush finds the data on its way.
    void start_writeback();
    // Makes everything written to this file's file system so far durable, by anyone:
    // data, lengths, names and the device's cache. Fails with any write error the file
    // system saw since this handle was opened, whichever file it concerned, so its
    // error names the folder that holds this file. Only where volume_flush_domain()
    // names a domain.
    Status flush_volume();
    Status set_length(std::uint64_t length);
    // Gives the file a last-write time (nanoseconds since 1970-01-01 UTC; Windows keeps
    // 100-ns steps) and permission bits, each when given. The bits are taken the way a
    // new file asking for them gets them: the process's file-creation mask (umask)
    // removes bits, so nothing ends up wider than asked; setuid, setgid and sticky are
    // never set. Windows has no such bits and takes the time alone.
    Status set_metadata(std::optional<std::int64_t> modified_ns,
                        std::optional<std::uint32_t> permissions);
    // A second handle to the same open file (and the same lock).
    Result<File> duplicate() const;
    void close();

private:
    explicit File(NativeHandle fd) : m_fd(fd) {}
    static Result<File> open_with(const Path& path, int flags, bool exclusive, bool mutating,
                                  bool refuse_links = false, std::uint32_t mode = 0666);
    NativeHandle m_fd = kNoNativeHandle;
    Path m_path;  // as opened; the subject of this handle's errors (empty when anonymous)
    std::uint64_t m_position = 0;
    std::uint64_t m_not_started = 0;  // bytes written since write-behind last started
};

// Reads a whole file (used for small files: journals, reports).
Result<std::string> read_whole_file(const Path& path, std::uint64_t limit);

}  // namespace quarn::platform
