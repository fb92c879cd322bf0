#include "platform/process.hpp"

#include <unistd.h>
#include <csignal>

namespace quarn::platform {
namespace {

std::atomic<std::atomic<bool>*> g_cancel_flag{nullptr};

extern "C" void raise_cancel_flag(int) {
    if (std::atomic<bool>* flag = g_cancel_flag.load()) flag->store(true);
}

}  // namespace

std::vector<std::string> utf8_arguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

void prepare_standard_streams() {}

bool stderr_is_terminal() {
    return ::isatty(STDERR_FILENO) == 1;
}

void cancel_on_interrupt(std::atomic<bool>& flag) {
    g_cancel_flag.store(&flag);
    struct sigaction action {};
    action.sa_handler = raise_cancel_flag;
    sigemptyset(&action.sa_mask);
    // SA_RESTART: a pending write or fsync is not broken off by the signal.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

}  // namespace quarn::platform
