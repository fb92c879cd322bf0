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

BOOL WINAPI raise_cancel_flag(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    if (std::atomic<bool>* flag = g_cancel_flag.load()) flag->store(true);
    return TRUE;  // handled: the process goes on to its next safe point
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
    // The console's code page outlives the program, so it is put back at exit.
    g_console_code_page = ::GetConsoleOutputCP();
    if (g_console_code_page != 0 && g_console_code_page != CP_UTF8 && ::SetConsoleOutputCP(CP_UTF8))
        std::atexit(restore_console_code_page);
}

bool stderr_is_terminal() {
    const HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (err == nullptr || err == INVALID_HANDLE_VALUE || !::GetConsoleMode(err, &mode))
        return false;
    if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) return true;
    return ::SetConsoleMode(err, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

void cancel_on_interrupt(std::atomic<bool>& flag) {
    g_cancel_flag.store(&flag);
    ::SetConsoleCtrlHandler(raise_cancel_flag, TRUE);
}

}  // namespace quarn::platform
