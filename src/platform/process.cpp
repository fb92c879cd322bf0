/*
 * Fills closed standard descriptors, answers questions about the terminals and turns signals into
 * state that ordinary code polls. The handlers only change atomics: one records the stop request
 * and raises the caller's flag, the other marks the cached width stale. Each is installed by the
 * function that needs it.
 */
#include "platform/process.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <csignal>

namespace quarn::platform {
namespace {

std::atomic<std::atomic<bool>*> g_cancel_flag{nullptr};

std::atomic<int> g_stop_request{static_cast<int>(StopRequest::None)};
// Starts true so that the first call reads the size.
std::atomic<bool> g_size_changed{true};
std::atomic<int> g_columns{0};

extern "C" void raise_cancel_flag(int signal) {
    int none = static_cast<int>(StopRequest::None);
    // Succeeds only while the value is None, so SIGINT followed by SIGTERM stays Interrupt. Done
    // before the flag is raised, so code that sees the flag finds the reason.
    g_stop_request.compare_exchange_strong(
        none, static_cast<int>(signal == SIGTERM ? StopRequest::Terminate : StopRequest::Interrupt));
    if (std::atomic<bool>* flag = g_cancel_flag.load()) flag->store(true);
}

extern "C" void note_resize(int) {
    g_size_changed.store(true);
}

}  // namespace

std::vector<std::string> utf8_arguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

void prepare_standard_streams() {
    // Opened the wrong way round: writes to a closed stdout or stderr keep failing (EBADF),
    // reads from a closed stdin too.
    const int directions[] = {O_WRONLY, O_RDONLY, O_RDONLY};
    // Ascending order matters: open takes the lowest free number, so with 0 already held a closed
    // 1 normally gets 1 itself and needs no dup2.
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1) continue;
        const int held = ::open("/dev/null", directions[fd] | O_CLOEXEC);
        if (held >= 0 && held != fd) {
            ::dup2(held, fd);
            ::close(held);
        }
    }
}

void prepare_windowed_process() {}

bool stderr_is_terminal() {
    return ::isatty(STDERR_FILENO) == 1;
}

bool stdout_is_terminal() {
    return ::isatty(STDOUT_FILENO) == 1;
}

bool stdin_is_terminal() {
    return ::isatty(STDIN_FILENO) == 1;
}

int stderr_columns() {
    static const bool watching = [] {
        struct sigaction action {};
        action.sa_handler = note_resize;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(SIGWINCH, &action, nullptr);
        return true;
    }();
    (void)watching;
    // Cleared before the size is read: a resize during the ioctl sets it again, and the next call
    // asks anew.
    if (g_size_changed.exchange(false)) {
        struct winsize size {};
        const bool known = ::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0;
        g_columns.store(known ? size.ws_col : 0);
    }
    return g_columns.load();
}

void cancel_on_interrupt(std::atomic<bool>& flag) {
    // Stored before the handlers are installed, so the first signal already finds a flag to raise.
    g_cancel_flag.store(&flag);
    struct sigaction action {};
    action.sa_handler = raise_cancel_flag;
    sigemptyset(&action.sa_mask);
    // SA_RESTART: a pending write or fsync is not broken off by the signal.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

StopRequest stop_request() {
    return static_cast<StopRequest>(g_stop_request.load());
}

}  // namespace quarn::platform
