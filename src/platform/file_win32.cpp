// Files on Windows: CreateFileW with share modes, positioned ReadFile/WriteFile.
#include <atomic>

#include "platform/fault.hpp"
#include "platform/file.hpp"
#include "platform/filesystem.hpp"
#include "platform/win32.hpp"

namespace quarn::platform {
namespace {

using win32::last_error;
using win32::system_path;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// ReadFile and WriteFile count in 32 bits; larger spans go in slices.
constexpr std::size_t kMaxCallBytes = std::size_t{1} << 30;

HANDLE handle_of(NativeHandle h) {
    return static_cast<HANDLE>(h);
}

// The error for a path that is a reparse point where none may be: the system's own
// "cannot be resolved" text.
Error link_refused() {
    return win32::error_from(ERROR_CANT_RESOLVE_FILENAME);
}

// Opens with CreateFileW and accepts only a regular file on a disk: a folder, a
// device or a pipe opened here could block or feed endless data. With
// `refuse_reparse_point` the path itself must not be a link or junction (the call
// opens the reparse point rather than following it, and it is refused).
// Errors carry the operation and the path as their subject.
Result<HANDLE> open_file(const Path& path, DWORD access, DWORD share, DWORD disposition,
                         DWORD flags, bool refuse_reparse_point) {
    const FileOperation opening = disposition == OPEN_EXISTING ? FileOperation::Open
                                                               : FileOperation::Create;
    const std::wstring native = system_path(path);
    if (refuse_reparse_point) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
    win32::Handle handle(
        ::CreateFileW(native.c_str(), access, share, nullptr, disposition, flags, nullptr));
    if (!handle) return fail(last_error().about(opening, path));
    if (::GetFileType(handle.get()) != FILE_TYPE_DISK)
        return fail(win32::error_from(ERROR_INVALID_FUNCTION).about(opening, path));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle.get(), &info))
        return fail(last_error().about(opening, path));
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return fail(win32::error_from(ERROR_ACCESS_DENIED).about(opening, path));
    if (refuse_reparse_point && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        // A new file is never a reparse point, so nothing was created that needs removing.
        return fail(link_refused().about(opening, path));
    }
    return handle.release();
}

std::atomic<std::uint64_t> g_anonymous_counter{0};

}  // namespace

void File::close() {
    if (m_fd != kNoNativeHandle) ::CloseHandle(handle_of(m_fd));
    m_fd = kNoNativeHandle;
}

Result<File> File::open_read(const Path& path) {
    File file(
        TRY(open_file(path, GENERIC_READ, kShareAll, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, false)));
    file.m_path = path;
    return file;
}

Result<File> File::open_read_no_link(const Path& path) {
    File file(
        TRY(open_file(path, GENERIC_READ, kShareAll, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, true)));
    file.m_path = path;
    return file;
}

Result<File> File::open_exclusive(const Path& path) {
    // Share mode 0: while this handle is open every other open of the file fails with a
    // sharing violation, in this program or any other. The archive itself must not be
    // a link (callers also check its folders).
    File file(TRY(open_file(path, GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, true)));
    file.m_path = path;
    return file;
}

Result<File> File::create_new(const Path& path, std::optional<std::uint32_t> /*permissions*/) {
    if (!fault::allow_mutation()) return fault::injected_fault(FileOperation::Create, path);
    // CREATE_NEW never opens an existing item, a link (even a dangling one) included.
    File file(TRY(open_file(path, GENERIC_READ | GENERIC_WRITE, kShareAll, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, true)));
    file.m_path = path;
    return file;
}

Result<File> File::create_or_truncate(const Path& path) {
    if (!fault::allow_mutation()) return fault::injected_fault(FileOperation::Create, path);
    // OPEN_ALWAYS on the item itself: an existing link is refused, never followed; a
    // regular file is then cut to nothing.
    File file(TRY(open_file(path, GENERIC_READ | GENERIC_WRITE, kShareAll, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, true)));
    file.m_path = path;
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = 0;
    if (!::SetFileInformationByHandle(handle_of(file.m_fd), FileEndOfFileInfo, &end, sizeof end))
        return fail(last_error().about(FileOperation::SetLength, path));
    return file;
}

Result<File> File::create_anonymous() {
    // A temporary file that the system deletes when its last handle closes; its name is
    // unique to this process and call. Not a change the fault hook counts.
    wchar_t folder[MAX_PATH + 1] = {};
    const DWORD n = ::GetTempPathW(MAX_PATH + 1, folder);
    if (n == 0 || n > MAX_PATH) return fail(last_error());
    const std::wstring name = std::wstring(folder) + L"quarn-anonymous-" +
                              std::to_wstring(::GetCurrentProcessId()) + L"-" +
                              std::to_wstring(system_time_ns()) + L"-" +
                              std::to_wstring(g_anonymous_counter.fetch_add(1)) + L".tmp";
    win32::Handle handle(
        ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW,
                      FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    if (!handle) return fail(last_error());
    return File(handle.release());
}

Result<std::size_t> File::read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) const {
    std::size_t done = 0;
    while (done < buffer.size()) {
        const std::uint64_t at = offset + done;
        OVERLAPPED position{};
        position.Offset = static_cast<DWORD>(at);
        position.OffsetHigh = static_cast<DWORD>(at >> 32);
        const auto want = static_cast<DWORD>(std::min(buffer.size() - done, kMaxCallBytes));
        DWORD got = 0;
        if (!::ReadFile(handle_of(m_fd), buffer.data() + done, want, &got, &position)) {
            const DWORD code = ::GetLastError();
            if (code == ERROR_HANDLE_EOF) break;
            return fail(win32::error_from(code).about(FileOperation::Read, m_path));
        }
        if (got == 0) break;
        done += got;
    }
    return done;
}

Status File::write_at(std::uint64_t offset, std::span<const std::uint8_t> data) {
    if (!fault::allow_mutation()) return fault::injected_fault(FileOperation::Write, m_path);
    std::size_t done = 0;
    while (done < data.size()) {
        const std::uint64_t at = offset + done;
        OVERLAPPED position{};
        position.Offset = static_cast<DWORD>(at);
        position.OffsetHigh = static_cast<DWORD>(at >> 32);
        const auto want = static_cast<DWORD>(std::min(data.size() - done, kMaxCallBytes));
        DWORD put = 0;
        if (!::WriteFile(handle_of(m_fd), data.data() + done, want, &put, &position))
            return fail(last_error().about(FileOperation::Write, m_path));
        done += put;
    }
    return {};
}

Result<std::uint64_t> File::size() const {
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(handle_of(m_fd), &size))
        return fail(last_error().about(FileOperation::ReadMetadata, m_path));
    return static_cast<std::uint64_t>(size.QuadPart);
}

Result<FileInfo> File::info() const {
    BY_HANDLE_FILE_INFORMATION information{};
    if (!::GetFileInformationByHandle(handle_of(m_fd), &information))
        return fail(last_error().about(FileOperation::ReadMetadata, m_path));
    FileInfo info;
    // The volume serial number and the 64-bit file index, high word first.
    info.identity = {
        information.dwVolumeSerialNumber,
        (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow};
    info.links = information.nNumberOfLinks;
    info.size =
        (static_cast<std::uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
    info.mtime_ns = win32::filetime_to_unix_ns(information.ftLastWriteTime);
    // The change time moves with every write and attribute change, and no program can
    // set it back the way it can the last-write time.
    FILE_BASIC_INFO basic{};
    if (!::GetFileInformationByHandleEx(handle_of(m_fd), FileBasicInfo, &basic, sizeof basic))
        return fail(last_error().about(FileOperation::ReadMetadata, m_path));
    FILETIME change{};
    change.dwLowDateTime = static_cast<DWORD>(basic.ChangeTime.QuadPart & 0xFFFFFFFF);
    change.dwHighDateTime = static_cast<DWORD>(static_cast<ULONGLONG>(basic.ChangeTime.QuadPart) >> 32);
    info.ctime_ns = win32::filetime_to_unix_ns(change);
    return info;
}

Status File::flush() {
    if (!fault::allow_mutation()) return fault::injected_fault(FileOperation::Flush, m_path);
    if (!::FlushFileBuffers(handle_of(m_fd)))
        return fail(last_error().about(FileOperation::Flush, m_path));
    return {};
}

std::optional<std::uint64_t> File::volume_flush_domain() const {
    // No volume flush without administrator rights: each file gets FlushFileBuffers.
    // The tests' player stands in for one, so the batched path is tested here too.
    if (fault::volume_flush_player()) return 0;
    return std::nullopt;
}

void File::start_writeback() {}

Status File::flush_volume() {
    return flush_folder_volume(m_path.parent_path());
}

Status File::set_length(std::uint64_t length) {
    if (!fault::allow_mutation()) return fault::injected_fault(FileOperation::SetLength, m_path);
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(length);
    if (!::SetFileInformationByHandle(handle_of(m_fd), FileEndOfFileInfo, &end, sizeof end))
        return fail(last_error().about(FileOperation::SetLength, m_path));
    return {};
}

Status File::set_metadata(std::optional<std::int64_t> modified_ns,
                          std::optional<std::uint32_t> /*permissions*/) {
    // Unix permission bits have no Windows counterpart; the read-only attribute is not
    // derived from them either, since it would stop the user (and a later clean-up)
    // from changing or deleting the file the way a Unix mode does not.
    if (!modified_ns) return {};
    const auto time = win32::unix_ns_to_filetime(*modified_ns);
    if (!time) return {};
    if (!fault::allow_mutation()) return fault::injected_fault(FileOperation::SetMetadata, m_path);
    if (!::SetFileTime(handle_of(m_fd), nullptr, nullptr, &*time))
        return fail(last_error().about(FileOperation::SetMetadata, m_path));
    return {};
}

Result<File> File::duplicate() const {
    HANDLE copy = nullptr;
    const HANDLE process = ::GetCurrentProcess();
    if (!::DuplicateHandle(process, handle_of(m_fd), process, &copy, 0, FALSE,
                           DUPLICATE_SAME_ACCESS))
        return fail(last_error().about(FileOperation::Open, m_path));
    File file(copy);
    file.m_path = m_path;
    file.m_position = m_position;
    return file;
}

Result<std::string> read_whole_file(const Path& path, std::uint64_t limit) {
    File file = TRY(File::open_read(path));
    const std::uint64_t size = TRY(file.size());
    if (size > limit)
        return fail(win32::error_from(ERROR_FILE_TOO_LARGE).about(FileOperation::Read, path));
    std::string data(static_cast<std::size_t>(size), '\0');
    const std::size_t n = TRY(file.read_at(
        0, std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(data.data()), data.size())));
    data.resize(n);
    return data;
}

}  // namespace quarn::platform
