// Windows: folders are shown by the shell's own handler (Explorer or its replacement).
// The UI font is looked up with the other installed fonts (fonts_win32.cpp).
#include "platform/desktop/desktop.hpp"

#include <string>

#include "platform/win32.hpp"

namespace quarn::platform {

Status open_in_file_manager(const std::filesystem::path& folder) {
    // A plain full path (no \\?\ prefix): it is handed to another program.
    const std::wstring full = win32::full_path_name(folder.wstring());
    if (full.empty()) return fail(win32::last_error());
    const DWORD attributes = ::GetFileAttributesW(full.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return fail(win32::last_error());
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return fail("Not a folder");
    // The shell's default action for a folder opens it; the handler is not our child.
    const auto result = reinterpret_cast<INT_PTR>(
        ::ShellExecuteW(nullptr, L"open", full.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (result == SE_ERR_NOASSOC) return fail("No application is registered to open folders");
    if (result <= 32) return fail(win32::last_error());
    return {};
}

Status open_with_default_app(const std::filesystem::path& file) {
    const std::wstring full = win32::full_path_name(file.wstring());
    if (full.empty()) return fail(win32::last_error());
    if (::GetFileAttributesW(full.c_str()) == INVALID_FILE_ATTRIBUTES)
        return fail(win32::last_error());
    // The shell's default verb for the file's type; the handler is not our child.
    const auto result = reinterpret_cast<INT_PTR>(
        ::ShellExecuteW(nullptr, nullptr, full.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (result == SE_ERR_NOASSOC) return fail("No application is registered to open this file");
    if (result <= 32) return fail(win32::last_error());
    return {};
}

Result<std::filesystem::path> make_private_folder() {
    // The user's own temporary folder (under the profile, which only the user and
    // administrators may enter); the name is tried until one is free.
    wchar_t buffer[MAX_PATH + 1] = {};
    const DWORD length = ::GetTempPathW(MAX_PATH + 1, buffer);
    if (length == 0 || length > MAX_PATH) return fail(win32::last_error());
    const std::filesystem::path base(std::wstring(buffer, length));
    const ULONGLONG seed = ::GetTickCount64() ^ (static_cast<ULONGLONG>(::GetCurrentProcessId()) << 20);
    for (ULONGLONG attempt = 0; attempt < 1000; ++attempt) {
        const std::filesystem::path candidate =
            base / (L"quarn-open-" + std::to_wstring(seed + attempt * 7919));
        if (::CreateDirectoryW(candidate.c_str(), nullptr) != 0) return candidate;
        if (::GetLastError() != ERROR_ALREADY_EXISTS) return fail(win32::last_error());
    }
    return fail("No free name for a temporary folder");
}

}  // namespace quarn::platform
