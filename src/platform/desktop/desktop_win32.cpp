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

}  // namespace quarn::platform
