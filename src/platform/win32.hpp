// The Windows side of the platform layer: the one header that includes <windows.h>.
// Private to src/platform (the *_win32.cpp files); nothing above the platform layer
// sees it.
//
// Text crosses this boundary as UTF-8 and becomes UTF-16 only here. Every path handed
// to the system is made full and given the \\?\ prefix (\\?\UNC\ for network shares),
// so paths longer than MAX_PATH work and the system applies no second round of name
// rewriting (trailing dots and spaces, device names) to what the path rules checked.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
// Windows 10 and later: GetSystemTimePreciseAsFileTime, NormalizeString and the
// console's virtual-terminal mode.
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0A00
#endif
#include <windows.h>
// Only after <windows.h>, which they build on.
#include <bcrypt.h>
#include <shellapi.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace quarn::platform::win32 {

// UTF-8 to UTF-16 and back; invalid input becomes U+FFFD, never an error.
std::wstring to_wide(std::string_view text);
std::string to_utf8(std::wstring_view text);

// GetFullPathNameW: relative paths taken from the current folder, "." and ".." folded,
// "/" made "\". Empty on failure (GetLastError tells why).
std::wstring full_path_name(const std::wstring& path);

// The form of `path` the system calls receive: full, backslashes, \\?\ prefix.
std::wstring system_path(const std::filesystem::path& path);

// The error of a failed call: the system's own message for `code` (FormatMessageW),
// kind NotFound when the file or a folder on its path does not exist.
Error error_from(DWORD code);
inline Error last_error() {
    return error_from(::GetLastError());
}

// 100-nanosecond intervals since 1601 to nanoseconds since 1970 (negative before).
std::int64_t filetime_to_unix_ns(FILETIME time);
// The reverse; none before 1601.
std::optional<FILETIME> unix_ns_to_filetime(std::int64_t ns);

// An owned handle, closed when it goes.
class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE handle) : m_handle(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
    ~Handle() { reset(); }
    Handle(Handle&& other) noexcept : m_handle(other.release()) {}
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            reset();
            m_handle = other.release();
        }
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    HANDLE get() const { return m_handle; }
    explicit operator bool() const { return m_handle != nullptr; }
    HANDLE release() {
        HANDLE h = m_handle;
        m_handle = nullptr;
        return h;
    }
    void reset() {
        if (m_handle != nullptr) ::CloseHandle(m_handle);
        m_handle = nullptr;
    }

private:
    HANDLE m_handle = nullptr;
};

}  // namespace quarn::platform::win32
