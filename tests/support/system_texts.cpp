/*
 * Turns each kind of failure the tests provoke into the message the running platform gives for it.
 * The injected fault is answered first, from the fault hook's own error; the other kinds go
 * through a switch picked at compile time, with Win32 codes on Windows and errno values elsewhere,
 * and the platform then words the chosen code.
 */
#include "support/system_texts.hpp"

#include <cerrno>
#include <cstring>

#include "platform/fault.hpp"
#ifdef _WIN32
#include "platform/win32.hpp"
#endif

namespace quarn::testing {

std::string system_text(SystemText which) {
    if (which == SystemText::InjectedFault) return platform::fault::injected_error().message();
#ifdef _WIN32
    DWORD code = 0;
    switch (which) {
        case SystemText::FileNotFound:
            code = ERROR_FILE_NOT_FOUND;
            break;
        case SystemText::PathNotFound:
            code = ERROR_PATH_NOT_FOUND;
            break;
        case SystemText::FileExists:
            code = ERROR_FILE_EXISTS;
            break;
        case SystemText::IsADirectory:
            // Win32 reports access denied when a folder is opened as an ordinary file.
            code = ERROR_ACCESS_DENIED;
            break;
        case SystemText::NotADirectory:
            code = ERROR_ALREADY_EXISTS;
            break;
        case SystemText::LinkRefused:
            code = ERROR_CANT_RESOLVE_FILENAME;
            break;
        case SystemText::SharingViolation:
            code = ERROR_SHARING_VIOLATION;
            break;
        // Answered before the switch; the case stays so that the switch names each enumerator.
        case SystemText::InjectedFault:
            break;
    }
    return platform::win32::error_from(code).message();
#else
    int code = 0;
    switch (which) {
        case SystemText::FileNotFound:
        case SystemText::PathNotFound:
            // POSIX has one code for both cases, so these two kinds give the same text here.
            code = ENOENT;
            break;
        case SystemText::FileExists:
            code = EEXIST;
            break;
        case SystemText::IsADirectory:
            code = EISDIR;
            break;
        case SystemText::NotADirectory:
            code = ENOTDIR;
            break;
        case SystemText::LinkRefused:
            code = ELOOP;
            break;
        case SystemText::SharingViolation:
            code = EWOULDBLOCK;
            break;
        case SystemText::InjectedFault:
            break;
    }
    return std::strerror(code);
#endif
}

}  // namespace quarn::testing
