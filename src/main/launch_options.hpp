// Reading the command line of the quarn program: the self-test when "--self-test"
// comes first, otherwise the window with an archive to open and a capture target.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quarn::main {

// What the window starts with; taken verbatim, nothing is checked here.
struct LaunchOptions {
    std::optional<std::string> open_path;
    std::optional<std::string> screenshot_path;  // empty when "--screenshot" came last
    friend bool operator==(const LaunchOptions&, const LaunchOptions&) = default;
};

struct CommandLine {
    // "--help" or "-h", "--version" or "-V" anywhere: print and exit, no window.
    bool help = false;
    bool version = false;
    bool self_test = false;
    std::optional<std::string> self_test_directory;  // the argument after "--self-test"
    LaunchOptions launch;
};

// `arguments` excludes the program name.
CommandLine read_command_line(const std::vector<std::string>& arguments);

}  // namespace quarn::main
