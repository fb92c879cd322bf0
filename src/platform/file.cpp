#include "platform/file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <mutex>

#include "platform/fault.hpp"
#include "platform/filesystem.hpp"
#include "platform/no_links.hpp"
#include "platform/posix_metadata.hpp"
#include "platform/volume_flush.hpp"
#include "platform/volume_id.hpp"

namespace quarn::platform {

namespace detail {


mode_t creation_mask() {
    static std::once_flag once;
    static mode_t mask = 022;
    std::call_once(once, [] {
        std::FILE* status = std::fopen("/proc/self/status", "re");
        if (status == nullptr) return;
        char line[256];
        while (std::fgets(line, sizeof line, status) != nullptr) {
            unsigned value = 0;
            if (std::sscanf(line, "Umask: %o", &value) == 1) {
                mask = static_cast<mode_t>(value & 0777);
                break;
            }
        }
        std::fclose(status);
    });
    return mask;
}

int set_metadata(int fd, std::optional<std::int64_t> modified_ns,
                 std::optional<std::uint32_t> permissions) {
    if (permissions) {
        const auto mode = static_cast<mode_t>(*permissions & 0777 & ~creation_mask());
        // A file system that keeps no permission bits (FAT, exFAT, some network
        // shares) refuses them: the file keeps what that file system gives it.
        if (::fchmod(fd, mode) != 0 && errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP)
            return errno;
    }
    if (modified_ns) {
        std::int64_t seconds = *modified_ns / 1'000'000'000;
        std::int64_t nanoseconds = *modified_ns % 1'000'000'000;
        if (nanoseconds < 0) {  // before 1970: a whole second earlier, a positive fraction
            seconds -= 1;
            nanoseconds += 1'000'000'000;
        }
        const timespec times[2] = {{0, UTIME_OMIT},
                                   {static_cast<time_t>(seconds), static_cast<long>(nanoseconds)}};
        if (::futimens(fd, times) != 0) return errno;
    }
    return 0;
}

}  // namespace detail

namespace {

// Written bytes after which the device is asked to start writing them (see write_at).
constexpr std::uint64_t kWriteBehind = 8 * 1024 * 1024;

// Takes the advisory lock that stands for a Windows share mode. LOCK_NB: a held
// lock means "in use by another program", which must fail at once, not wait.
int lock(int fd, bool exclusive) {
    return ::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0 ? 0 : errno;
}

}  // namespace

Result<File> File::open_with(const Path& path, int flags, bool exclusive, bool mutating,
                             bool refuse_links, std::uint32_t mode) {
    const FileOperation opening =
        (flags & O_CREAT) != 0 ? FileOperation::Create : FileOperation::Open;
    if (mutating && !fault::allow_mutation()) return fault::injected_fault(opening, path);
    int fd;
    if (refuse_links) {
        fd = detail::open_without_links(AT_FDCWD, path.c_str(), flags | O_CLOEXEC,
                                        static_cast<mode_t>(mode));
    } else {
        do {
            fd = ::open(path.c_str(), flags | O_CLOEXEC, static_cast<mode_t>(mode));
        } while (fd < 0 && errno == EINTR);
    }
    if (fd < 0) return fail(system_error(errno, opening, path));
    // Only regular files are archives, journals or outputs; a FIFO or device
    // opened here could block or feed endless data. What O_EXCL created is a new
    // regular file by construction.
    if ((flags & O_EXCL) == 0) {
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            const int e = errno;
            ::close(fd);
            return fail(system_error(e, opening, path));
        }
        if (!S_ISREG(st.st_mode)) {
            ::close(fd);
            return fail(system_error(S_ISDIR(st.st_mode) ? EISDIR : EINVAL, opening, path));
        }
    }
    if (const int e = lock(fd, exclusive); e != 0) {
        ::close(fd);
        return fail(system_error(e, FileOperation::Lock, path));
    }
    File file(fd);
    file.m_path = path;
    return file;
}

void File::close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

Result<File> File::open_read(const Path& path) {
    // O_NONBLOCK keeps a FIFO at this path from blocking the open; it is refused below.
    auto file = open_with(path, O_RDONLY | O_NONBLOCK, false, false);
    if (file) ::fcntl(file->m_fd, F_SETFL, 0);
    return file;
}

Result<File> File::open_read_no_link(const Path& path) {
    auto file = open_with(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK, false, false);
    if (file) ::fcntl(file->m_fd, F_SETFL, 0);
    return file;
}

Result<File> File::open_exclusive(const Path& path) {
    // O_NOFOLLOW: the archive itself must not be a link (callers also check ancestors).
    auto file = open_with(path, O_RDWR | O_NOFOLLOW | O_NONBLOCK, true, false);
    if (file) ::fcntl(file->m_fd, F_SETFL, 0);
    return file;
}

Result<File> File::create_new(const Path& path, std::optional<std::uint32_t> permissions) {
    // O_EXCL with O_CREAT never opens an existing item and never follows a link; the
    // folders on the way are not followed through a link either, so a folder swapped
    // for a link after the caller checked the path cannot redirect the new file. The
    // bits are masked here as set_metadata masks them, so they come out the same (and
    // a folder's default ACL can only narrow them further).
    const std::uint32_t mode =
        permissions ? (*permissions & 0777 & ~detail::creation_mask()) : 0666;
    return open_with(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, false, true, true, mode);
}

Result<File> File::create_or_truncate(const Path& path) {
    return open_with(path, O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW, false, true);
}

Result<File> File::create_anonymous() {
    // memfd: no path, so nothing can collide with it or outlive the process. It is not
    // a file-system mutation, so the fault hook does not count it.
    const int fd = ::memfd_create("quarn-anonymous", MFD_CLOEXEC);
    if (fd < 0) return fail(system_error(errno));
    return File(fd);
}

Result<std::size_t> File::read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) const {
    std::size_t done = 0;
    while (done < buffer.size()) {
        const ssize_t n = ::pread(m_fd, buffer.data() + done, buffer.size() - done,
                                  static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(system_error(errno, FileOperation::Read, m_path));
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

Status File::write_at(std::uint64_t offset, std::span<const std::uint8_t> data) {
    if (!fault::allow_mutation()) return fault::injected_fault(FileOperation::Write, m_path);
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::pwrite(m_fd, data.data() + done, data.size() - done,
                                   static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(system_error(errno, FileOperation::Write, m_path));
        }
        done += static_cast<std::size_t>(n);
    }
    // Write-behind: every few MiB the device is asked to start writing what has piled
    // up, without waiting for it. Without this the kernel holds the data until the
    // final flush, which then writes everything while the caller waits; with it the
    // writing overlaps the work that produces the data and the flush finds little left.
    // Only a hint: its failure changes nothing, and flush() still reports real errors.
    m_not_started += data.size();
    if (m_not_started >= kWriteBehind) {
        (void)::sync_file_range(m_fd, 0, 0, SYNC_FILE_RANGE_WRITE);
        m_not_started = 0;
    }
    return {};
}

Result<std::uint64_t> File::size() const {
    struct stat st {};
    if (::fstat(m_fd, &st) != 0)
        return fail(system_error(errno, FileOperation::ReadMetadata, m_path));
    return static_cast<std::uint64_t>(st.st_size);
}

Result<FileInfo> File::info() const {
    struct stat st {};
    if (::fstat(m_fd, &st) != 0)
        return fail(system_error(errno, FileOperation::ReadMetadata, m_path));
    struct statfs fs {};
    if (::fstatfs(m_fd, &fs) != 0)
        return fail(system_error(errno, FileOperation::ReadMetadata, m_path));
    FileInfo info;
    info.identity = {detail::volume_id(fs, st), static_cast<std::uint64_t>(st.st_ino)};
    info.links = static_cast<std::uint64_t>(st.st_nlink);
    info.size = static_cast<std::uint64_t>(st.st_size);
    info.mtime_ns =
        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    info.ctime_ns =
        static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
    return info;
}

Status File::flush() {
    if (!fault::allow_mutation()) return fault::injected_fault(FileOperation::Flush, m_path);
    if (::fsync(m_fd) != 0) return fail(system_error(errno, FileOperation::Flush, m_path));
    m_not_started = 0;
    return {};
}

std::optional<std::uint64_t> File::volume_flush_domain() const {
    return detail::volume_flush_domain(m_fd);
}

void File::start_writeback() {
    (void)::sync_file_range(m_fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    m_not_started = 0;
}

Status File::flush_volume() {
    return detail::flush_volume(m_fd, m_path.parent_path());
}

Status File::set_length(std::uint64_t length) {
    if (!fault::allow_mutation()) return fault::injected_fault(FileOperation::SetLength, m_path);
    if (::ftruncate(m_fd, static_cast<off_t>(length)) != 0)
        return fail(system_error(errno, FileOperation::SetLength, m_path));
    return {};
}

Status File::set_metadata(std::optional<std::int64_t> modified_ns,
                          std::optional<std::uint32_t> permissions) {
    if (!modified_ns && !permissions) return {};
    if (!fault::allow_mutation()) return fault::injected_fault(FileOperation::SetMetadata, m_path);
    if (const int e = detail::set_metadata(m_fd, modified_ns, permissions); e != 0)
        return fail(system_error(e, FileOperation::SetMetadata, m_path));
    return {};
}

Result<File> File::duplicate() const {
    const int fd = ::fcntl(m_fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return fail(system_error(errno, FileOperation::Open, m_path));
    File copy(fd);
    copy.m_path = m_path;
    copy.m_position = m_position;
    return copy;
}

Result<std::string> read_whole_file(const Path& path, std::uint64_t limit) {
    File file = TRY(File::open_read(path));
    const std::uint64_t size = TRY(file.size());
    if (size > limit) return fail(system_error(EFBIG, FileOperation::Read, path));
    std::string data(static_cast<std::size_t>(size), '\0');
    const std::size_t n = TRY(file.read_at(
        0, std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(data.data()), data.size())));
    data.resize(n);
    return data;
}

}  // namespace quarn::platform
