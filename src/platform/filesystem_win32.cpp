// The file system on Windows: metadata by handle, folders, names, the volume.
#include <algorithm>
#include <functional>
#include <cerrno>
#include <cstring>

#include "platform/fault.hpp"
#include "platform/filesystem.hpp"
#include "platform/utf8.hpp"
#include "platform/win32.hpp"

namespace quarn::platform {

// ---- Text and paths ----------------------------------------------------------------

namespace win32 {

// UTF-16 to UTF-8 by hand rather than WideCharToMultiByte: a lone surrogate is kept as
// its generalized three-byte form (not valid UTF-8), so it is seen and refused above
// this layer, and converts back to the same name.
std::string to_utf8(std::wstring_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t cp = static_cast<char16_t>(text[i]);
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size()) {
            const char32_t low = static_cast<char16_t>(text[i + 1]);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        append_utf8(out, cp);
    }
    return out;
}

// UTF-8 (and the generalized form of lone surrogates that to_utf8 writes) to UTF-16;
// every byte that starts no valid sequence becomes U+FFFD.
std::wstring to_wide(std::string_view text) {
    std::wstring out;
    out.reserve(text.size());
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const auto cont = [&](std::size_t k) { return k < text.size() && (byte(k) & 0xC0) == 0x80; };
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char b0 = byte(i);
        char32_t cp = 0xFFFD;
        std::size_t n = 1;
        if (b0 < 0x80) {
            cp = b0;
        } else if (b0 >= 0xC2 && b0 <= 0xDF && cont(i + 1)) {
            cp = ((b0 & 0x1Fu) << 6) | (byte(i + 1) & 0x3Fu);
            n = 2;
        } else if (b0 >= 0xE0 && b0 <= 0xEF && cont(i + 1) && cont(i + 2) &&
                   !(b0 == 0xE0 && byte(i + 1) < 0xA0)) {
            cp = ((b0 & 0x0Fu) << 12) | ((byte(i + 1) & 0x3Fu) << 6) | (byte(i + 2) & 0x3Fu);
            n = 3;
        } else if (b0 >= 0xF0 && b0 <= 0xF4 && cont(i + 1) && cont(i + 2) && cont(i + 3) &&
                   !(b0 == 0xF0 && byte(i + 1) < 0x90) && !(b0 == 0xF4 && byte(i + 1) >= 0x90)) {
            cp = ((b0 & 0x07u) << 18) | ((byte(i + 1) & 0x3Fu) << 12) |
                 ((byte(i + 2) & 0x3Fu) << 6) | (byte(i + 3) & 0x3Fu);
            n = 4;
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<wchar_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<wchar_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<wchar_t>(cp));
        }
        i += n;
    }
    return out;
}

namespace {

bool starts_with(std::wstring_view text, std::wstring_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

std::wstring full_path_name(const std::wstring& path) {
    std::wstring out(std::max<std::size_t>(path.size() + 64, MAX_PATH), L'\0');
    for (int attempt = 0; attempt < 3; ++attempt) {
        const DWORD n =
            ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(out.size()), out.data(), nullptr);
        if (n == 0) return {};
        if (n < out.size()) {
            out.resize(n);
            return out;
        }
        out.resize(n);  // n counts the terminating zero when the buffer was too small
    }
    return {};
}

std::wstring system_path(const std::filesystem::path& path) {
    const std::wstring& native = path.native();
    // Already in the system's own form: taken as it is.
    if (starts_with(native, L"\\\\?\\") || starts_with(native, L"\\\\.\\")) return native;
    if (native.empty()) return native;
    std::wstring full = full_path_name(native);
    if (full.empty()) return native;  // the call that uses it reports the problem
    if (starts_with(full, L"\\\\?\\") || starts_with(full, L"\\\\.\\")) return full;
    if (starts_with(full, L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

Error error_from(DWORD code) {
    wchar_t* buffer = nullptr;
    const DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text;
    if (n > 0 && buffer != nullptr) {
        std::wstring_view message(buffer, n);
        while (!message.empty() &&
               (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' '))
            message.remove_suffix(1);
        text = to_utf8(message);
    }
    if (buffer != nullptr) ::LocalFree(buffer);
    if (text.empty()) text = "Windows error " + std::to_string(code);
    const bool missing = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
    return Error(std::move(text), missing ? ErrorKind::NotFound : ErrorKind::Other);
}

std::int64_t filetime_to_unix_ns(FILETIME time) {
    // 100-ns ticks from 1601-01-01 to 1970-01-01.
    constexpr std::int64_t kEpochDifference = 116'444'736'000'000'000;
    const std::uint64_t ticks =
        (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    return (static_cast<std::int64_t>(ticks) - kEpochDifference) * 100;
}

std::optional<FILETIME> unix_ns_to_filetime(std::int64_t ns) {
    constexpr std::int64_t kEpochDifference = 116'444'736'000'000'000;
    // Floor division: a time before 1970 rounds down to its 100-ns step.
    std::int64_t ticks = ns / 100 - ((ns % 100) < 0 ? 1 : 0);
    if (ticks < -kEpochDifference) return std::nullopt;
    ticks += kEpochDifference;
    FILETIME time{};
    time.dwLowDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(ticks) & 0xFFFFFFFF);
    time.dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(ticks) >> 32);
    return time;
}

}  // namespace win32

using win32::Handle;
using win32::last_error;
using win32::system_path;

Path path_from_utf8(std::string_view text) {
    return Path(win32::to_wide(text));
}

std::string path_to_utf8(const Path& path) {
    return win32::to_utf8(path.native());
}

// A POSIX error number named by OS-neutral code, as the Windows error it stands for, so
// the user reads the system's own wording either way.
Error system_error(int error_number) {
    switch (error_number) {
        case ENOENT: return win32::error_from(ERROR_FILE_NOT_FOUND);
        case ENOTDIR: return win32::error_from(ERROR_PATH_NOT_FOUND);
        case EEXIST: return win32::error_from(ERROR_FILE_EXISTS);
        case EACCES: return win32::error_from(ERROR_ACCESS_DENIED);
        case EIO: return win32::error_from(ERROR_IO_DEVICE);
        case EFBIG: return win32::error_from(ERROR_FILE_TOO_LARGE);
        default: return Error(std::strerror(error_number));
    }
}

Error system_error(int error_number, FileOperation operation, const Path& path) {
    return system_error(error_number).about(operation, path);
}

Error fault::injected_error() {
    return win32::error_from(ERROR_IO_DEVICE);
}

// ---- Metadata ------------------------------------------------------------------------

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

Metadata from_information(const BY_HANDLE_FILE_INFORMATION& info, bool follow) {
    Metadata m;
    const DWORD attributes = info.dwFileAttributes;
    if (!follow && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        m.kind = FileKind::Symlink;  // every reparse point: links, junctions and the rest
    else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        m.kind = FileKind::Directory;
    else
        m.kind = FileKind::Regular;
    m.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    m.mtime_ns = win32::filetime_to_unix_ns(info.ftLastWriteTime);
    m.identity = {info.dwVolumeSerialNumber,
                  (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
    m.links = info.nNumberOfLinks;
    if (m.kind == FileKind::Directory)
        m.permissions = 0755;
    else
        m.permissions = (attributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0644;
    return m;
}

// Metadata without an open handle, for an item another program holds without sharing
// (a file under reclaim): no identity or link count then.
Result<Metadata> attribute_metadata(const std::wstring& path, bool follow) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data))
        return fail(last_error());
    BY_HANDLE_FILE_INFORMATION info{};
    info.dwFileAttributes = data.dwFileAttributes;
    info.ftLastWriteTime = data.ftLastWriteTime;
    info.nFileSizeHigh = data.nFileSizeHigh;
    info.nFileSizeLow = data.nFileSizeLow;
    info.nNumberOfLinks = 1;
    return from_information(info, follow);
}

Result<Metadata> query(const Path& path, bool follow) {
    const std::wstring native = system_path(path);
    // Attribute access only: it never conflicts with another opener's share mode.
    // FILE_FLAG_BACKUP_SEMANTICS opens folders too; FILE_FLAG_OPEN_REPARSE_POINT
    // describes a link itself instead of its target.
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    Handle handle(::CreateFileW(native.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                OPEN_EXISTING, flags, nullptr));
    if (!handle) {
        const DWORD code = ::GetLastError();
        if (code == ERROR_SHARING_VIOLATION || code == ERROR_ACCESS_DENIED)
            return attribute_metadata(native, follow);
        return fail(win32::error_from(code));
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle.get(), &info)) return fail(last_error());
    return from_information(info, follow);
}

Result<Metadata> metadata_of(const Path& path, bool follow) {
    auto m = query(path, follow);
    if (!m) return fail(std::move(m.error()).about(FileOperation::ReadMetadata, path));
    return m;
}

}  // namespace

Result<Metadata> metadata(const Path& path) {
    return metadata_of(path, true);
}

Result<Metadata> link_metadata(const Path& path) {
    return metadata_of(path, false);
}

// ---- Folders and names ---------------------------------------------------------------

namespace {

// An existing folder that is no reparse point counts as made.
bool is_plain_folder(const Path& path) {
    const auto now = link_metadata(path);
    return now && now->is_directory();
}

}  // namespace

Status make_folders(const Path& path) {
    if (path.empty()) return {};
    if (!fault::allow_mutation()) return fault::injected_fault(FileOperation::MakeFolder, path);
    const std::wstring native = system_path(path);
    if (::CreateDirectoryW(native.c_str(), nullptr)) return {};
    DWORD code = ::GetLastError();
    if (code == ERROR_PATH_NOT_FOUND) {
        // Ancestors first, then this folder; the system reports what blocks it.
        const Path parent = path.parent_path();
        if (parent.empty() || parent == path) return fail(win32::error_from(code).about(FileOperation::MakeFolder, path));
        TRY(platform::make_folders(parent));
        if (!fault::allow_mutation()) return fault::injected_fault(FileOperation::MakeFolder, path);
        if (::CreateDirectoryW(native.c_str(), nullptr)) return {};
        code = ::GetLastError();
    }
    // An existing folder is what we wanted (also when another creator won a race, and
    // for a drive's root, which answers "access denied"); a link to one is not.
    if ((code == ERROR_ALREADY_EXISTS || code == ERROR_ACCESS_DENIED) && is_plain_folder(path))
        return {};
    return fail(win32::error_from(code).about(FileOperation::MakeFolder, path));
}

namespace {

// Calls `take` with each name in the folder but "." and "..", in the system's order,
// until it returns false.
Status visit_names(const Path& path, const std::function<bool(std::wstring_view)>& take) {
    std::wstring pattern = system_path(path);
    if (!pattern.empty() && pattern.back() != L'\\') pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW data{};
    HANDLE find = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                     nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        // A drive's empty root lists nothing at all, not even "." and "..".
        if (code == ERROR_FILE_NOT_FOUND && is_plain_folder(path)) return {};
        return fail(win32::error_from(code).about(FileOperation::ListFolder, path));
    }
    for (;;) {
        const std::wstring_view name = data.cFileName;
        if (name != L"." && name != L".." && !take(name)) {
            ::FindClose(find);
            return {};
        }
        if (!::FindNextFileW(find, &data)) {
            const DWORD code = ::GetLastError();
            ::FindClose(find);
            if (code != ERROR_NO_MORE_FILES)
                return fail(win32::error_from(code).about(FileOperation::ListFolder, path));
            return {};
        }
    }
}

}  // namespace

Result<std::vector<std::string>> list_directory(const Path& path) {
    std::vector<std::string> names;
    TRY(visit_names(path, [&](std::wstring_view name) {
        names.push_back(win32::to_utf8(name));
        return true;
    }));
    return names;
}

Result<bool> folder_is_empty(const Path& path) {
    bool empty = true;
    TRY(visit_names(path, [&](std::wstring_view) { return empty = false; }));
    return empty;
}

Status remove_file(const Path& path) {
    if (!fault::allow_mutation()) return fault::injected_fault(FileOperation::Delete, path);
    if (!::DeleteFileW(system_path(path).c_str()))
        return fail(last_error().about(FileOperation::Delete, path));
    return {};
}

Status replace_file(const Path& from, const Path& to) {
    if (!fault::allow_mutation()) return fault::injected_fault(FileOperation::Rename, from);
    // Write-through: the rename has reached the device when the call returns.
    if (!::MoveFileExW(system_path(from).c_str(), system_path(to).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return fail(last_error().about(FileOperation::Rename, from));
    return {};
}

Status set_folder_metadata(const Path& folder, std::optional<std::int64_t> modified_ns,
                           std::optional<std::uint32_t> /*permissions*/, bool /*flushed*/) {
    if (!modified_ns) return {};
    const auto time = win32::unix_ns_to_filetime(*modified_ns);
    if (!time) return {};
    if (!fault::allow_mutation()) return fault::injected_fault(FileOperation::SetMetadata, folder);
    // The folder itself, never what a reparse point at its place leads to.
    Handle handle(::CreateFileW(system_path(folder).c_str(), FILE_WRITE_ATTRIBUTES, kShareAll,
                                nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                nullptr));
    if (!handle) return fail(last_error().about(FileOperation::SetMetadata, folder));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle.get(), &info))
        return fail(last_error().about(FileOperation::SetMetadata, folder));
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        return fail(win32::error_from(ERROR_CANT_RESOLVE_FILENAME)
                        .about(FileOperation::SetMetadata, folder));
    if (!::SetFileTime(handle.get(), nullptr, nullptr, &*time))
        return fail(last_error().about(FileOperation::SetMetadata, folder));
    return {};
}

Status rename_new(const Path& from, const Path& to) {
    if (!fault::allow_mutation()) return fault::injected_fault(FileOperation::Rename, from);
    // Without MOVEFILE_REPLACE_EXISTING the move fails when `to` exists; write-through:
    // the rename has reached the device when the call returns.
    if (!::MoveFileExW(system_path(from).c_str(), system_path(to).c_str(),
                       MOVEFILE_WRITE_THROUGH))
        return fail(last_error().about(FileOperation::Rename, from));
    return {};
}

Status check_writable(const Path& path) {
    const DWORD attributes = ::GetFileAttributesW(system_path(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return fail(last_error());
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0)
        return fail(win32::error_from(ERROR_ACCESS_DENIED));
    return {};
}

Status remove_empty_folder(const Path& path) {
    if (!fault::allow_mutation()) return fault::injected_fault(FileOperation::Delete, path);
    if (!::RemoveDirectoryW(system_path(path).c_str()))
        return fail(last_error().about(FileOperation::Delete, path));
    return {};
}

bool same_name(const Path& a, const Path& b) {
    // NTFS compares names by its upper-case table, which the ordinal ignore-case
    // comparison applies.
    const std::wstring& x = a.native();
    const std::wstring& y = b.native();
    return ::CompareStringOrdinal(x.c_str(), static_cast<int>(x.size()), y.c_str(),
                                  static_cast<int>(y.size()), TRUE) == CSTR_EQUAL;
}

Status flush_folder(const Path& folder) {
    if (!fault::allow_mutation()) return fault::injected_fault(FileOperation::Flush, folder);
    const std::wstring native = system_path(folder.empty() ? Path(L".") : folder);
    Handle handle(::CreateFileW(native.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle && ::GetLastError() == ERROR_ACCESS_DENIED)
        handle = Handle(::CreateFileW(native.c_str(), GENERIC_READ, kShareAll, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle) return fail(last_error().about(FileOperation::Flush, folder));
    if (!::FlushFileBuffers(handle.get())) {
        const DWORD code = ::GetLastError();
        // File systems that log their names (NTFS) make a new name durable with the
        // file's own flush and may refuse to flush a folder: nothing is left to do then.
        if (code == ERROR_ACCESS_DENIED || code == ERROR_INVALID_FUNCTION ||
            code == ERROR_INVALID_PARAMETER)
            return {};
        return fail(win32::error_from(code).about(FileOperation::Flush, folder));
    }
    return {};
}

std::optional<std::uint64_t> folder_volume_flush_domain(const Path&) {
    // As File::volume_flush_domain: only the tests' player stands in for one.
    if (fault::volume_flush_player()) return 0;
    return std::nullopt;
}

Status flush_folder_volume(const Path& folder) {
    if (std::optional<Status> played = fault::played_volume_flush(folder)) return *played;
    return fail(Error("A volume cannot be flushed as a whole here")
                    .about(FileOperation::Flush, folder));
}

Result<std::uint64_t> free_space(const Path& path) {
    const std::wstring native = system_path(path);
    // The volume of an existing item only, as on POSIX (GetVolumePathNameW would
    // answer for any name).
    if (::GetFileAttributesW(native.c_str()) == INVALID_FILE_ATTRIBUTES) return fail(last_error().about(FileOperation::FreeSpace, path));
    std::wstring volume(native.size() + 2, L'\0');
    if (!::GetVolumePathNameW(native.c_str(), volume.data(), static_cast<DWORD>(volume.size())))
        return fail(last_error().about(FileOperation::FreeSpace, path));
    volume.resize(std::wcslen(volume.c_str()));
    DWORD sectors_per_cluster = 0;
    DWORD bytes_per_sector = 0;
    DWORD free_clusters = 0;
    DWORD total_clusters = 0;
    if (!::GetDiskFreeSpaceW(volume.c_str(), &sectors_per_cluster, &bytes_per_sector,
                             &free_clusters, &total_clusters))
        return fail(last_error().about(FileOperation::FreeSpace, path));
    const std::uint64_t cluster = std::uint64_t{sectors_per_cluster} * bytes_per_sector;
    const std::uint64_t free = std::uint64_t{free_clusters} * cluster;
    return std::min(free, fault::free_space_cap());
}

Result<Path> absolute_path(const Path& path) {
    const std::wstring& native = path.native();
    std::wstring full = win32::full_path_name(native);
    if (full.empty()) return fail(last_error());
    // One spelling for a folder: no trailing separator, except at a root ("C:\").
    while (full.size() > 1 && (full.back() == L'\\' || full.back() == L'/') &&
           full[full.size() - 2] != L':' && !(full.size() == 2 && full[0] == L'\\'))
        full.pop_back();
    return Path(full);
}

std::uint64_t process_id() {
    return ::GetCurrentProcessId();
}

std::uint64_t system_time_ns() {
    FILETIME now{};
    ::GetSystemTimePreciseAsFileTime(&now);
    const std::int64_t ns = win32::filetime_to_unix_ns(now);
    return ns < 0 ? 0 : static_cast<std::uint64_t>(ns);
}

}  // namespace quarn::platform
