// The process on Windows: the UTF-16 command line, console streams, Ctrl+C.
#include <fcntl.h>
#include <io.h>
#include <cstdio>
#include <cstdlib>

#include "platform/process.hpp"
#include "platform/win32.hpp"

namespace quarn::platform {
namespace {

std::atomic<std::atomic<bool>*> g_cancel_flag{nullptr};
UINT g_console_code_page = 0;

void restore_console_code_page() {
    ::SetConsoleOutputCP(g_console_code_page);
}

std::atomic<int> g_stop_request{static_cast<int>(StopRequest::None)};

BOOL WINAPI raise_cancel_flag(DWORD event) {
    StopRequest request = StopRequest::Interrupt;
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
        request = StopRequest::Terminate;
    else if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        return FALSE;
    int none = static_cast<int>(StopRequest::None);
    g_stop_request.compare_exchange_strong(none, static_cast<int>(request));
    if (std::atomic<bool>* flag = g_cancel_flag.load()) flag->store(true);
    // Handled: the process goes on to its next safe point. (After a close, log-off or
    // shut-down event Windows ends the process once the handler returns or times out.)
    if (request == StopRequest::Terminate) ::Sleep(INFINITE);
    return TRUE;
}

}  // namespace

std::vector<std::string> utf8_arguments(int argc, char** argv) {
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i)
        arguments.push_back(win32::to_utf8(wide[i]));
    ::LocalFree(wide);
    return arguments;
}

void prepare_standard_streams() {
    // Binary mode: "\n" stays "\n", so output is byte for byte what the program wrote
    // (and what the Linux build writes). A console reads it as UTF-8.
    ::_setmode(::_fileno(stdout), _O_BINARY);
    ::_setmode(::_fileno(stderr), _O_BINARY);
    // An archive read from standard input is bytes too: text mode would drop the "\r"
    // of every "\r\n" in it and end it at the first Ctrl+Z.
    ::_setmode(::_fileno(stdin), _O_BINARY);
    // The console's code page outlives the program, so it is put back at exit.
    g_console_code_page = ::GetConsoleOutputCP();
    if (g_console_code_page != 0 && g_console_code_page != CP_UTF8 && ::SetConsoleOutputCP(CP_UTF8))
        std::atexit(restore_console_code_page);
}

void prepare_windowed_process() {
    ::_set_error_mode(_OUT_TO_STDERR);
    ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    // Handles the caller gave (a pipe, a file) stay as they are; only a program started
    // from a console without redirection gets that console.
    const HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
    const bool given = err != nullptr && err != INVALID_HANDLE_VALUE &&
                       ::GetFileType(err) != FILE_TYPE_UNKNOWN;
    if (given || !::AttachConsole(ATTACH_PARENT_PROCESS)) return;
    std::FILE* reopened = nullptr;
    ::freopen_s(&reopened, "CONOUT$", "w", stderr);
    ::freopen_s(&reopened, "CONOUT$", "w", stdout);
}

bool stdout_is_terminal() {
    const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    return out != nullptr && out != INVALID_HANDLE_VALUE && ::GetConsoleMode(out, &mode);
}

bool stdin_is_terminal() {
    const HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    return in != nullptr && in != INVALID_HANDLE_VALUE && ::GetConsoleMode(in, &mode);
}

bool stderr_is_terminal() {
    const HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (err == nullptr || err == INVALID_HANDLE_VALUE || !::GetConsoleMode(err, &mode))
        return false;
    if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) return true;
    return ::SetConsoleMode(err, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

int stderr_columns() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!::GetConsoleScreenBufferInfo(::GetStdHandle(STD_ERROR_HANDLE), &info)) return 0;
    return info.srWindow.Right - info.srWindow.Left + 1;
}

void cancel_on_interrupt(std::atomic<bool>& flag) {
    g_cancel_flag.store(&flag);
    ::SetConsoleCtrlHandler(raise_cancel_flag, TRUE);
}

StopRequest stop_request() {
    return static_cast<StopRequest>(g_stop_request.load());
}

}  // namespace quarn::platform
