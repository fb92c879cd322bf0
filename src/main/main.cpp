// The quarn program: the window by default, the headless self-test with
// "--self-test DIR" as the first arguments.
#include <cstdio>
#include <string>
#include <vector>

#include "main/launch_options.hpp"
#include "main/self_test.hpp"
#include "main/window_shell.hpp"
#include "platform/process.hpp"

namespace {

// A missing directory becomes a failed Status, so it takes the same path as a test that fails: the
// error's text on stderr and exit code 1.
int self_test(const std::optional<std::string>& directory) {
    const quarn::Status result =
        directory ? quarn::run_self_test(*directory)
                  : quarn::Status(quarn::fail("A new test directory is required"));
    if (result) return 0;
    std::fprintf(stderr, "%s\n", result.error().to_string().c_str());
    return 1;
}

constexpr const char* kHelp =
    "Usage: quarn [ARCHIVE]\n"
    "       quarn --self-test DIR\n"
    "       quarn --screenshot IMAGE [ARCHIVE]\n"
    "       quarn --help | --version\n"
    "\n"
    "The Quarn window: opens ARCHIVE (ZIP, TAR or TAR.GZ) when given.\n"
    "  --self-test DIR        Build a ZIP in the new folder DIR, reclaim it and verify, headless\n"
    "  --screenshot IMAGE     Save the window's first frames as a PNG and exit\n"
    "  -h, --help             Print this help\n"
    "  -V, --version          Print the version\n"
    "\n"
    "For the terminal: quarn-cli(1). More in quarn(1).\n";

// Printing needs no display: these exit before any window is made.
int print(const char* text) {
    std::fputs(text, stdout);
    // Small texts may sit in stdio's buffer, so a full or closed output can show up only at the
    // flush; ferror also catches a write that failed earlier. Either one turns the exit code into
    // 1.
    return std::fflush(stdout) == 0 && std::ferror(stdout) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    quarn::platform::prepare_windowed_process();
    quarn::platform::prepare_standard_streams();
    // The program's own name is not an argument.
    std::vector<std::string> arguments = quarn::platform::utf8_arguments(argc, argv);
    // Erasing begin() of an empty vector is undefined, hence the check.
    if (!arguments.empty()) arguments.erase(arguments.begin());
    const quarn::main::CommandLine line = quarn::main::read_command_line(arguments);
    if (line.self_test) return self_test(line.self_test_directory);
    // Help is tested before version, so "quarn --version --help" sets both flags but prints only
    // the help. An archive named beside either flag is not opened.
    if (line.help) return print(kHelp);
    if (line.version) return print("quarn 1.0.0\n");
    return quarn::main::run_window(line.launch);
}
