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

int self_test(const std::optional<std::string>& directory) {
    const quarn::Status result =
        directory ? quarn::run_self_test(*directory)
                  : quarn::Status(quarn::fail("A new test directory is required"));
    if (result) return 0;
    std::fprintf(stderr, "%s\n", result.error().to_string().c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    quarn::platform::prepare_windowed_process();
    quarn::platform::prepare_standard_streams();
    // The program's own name is not an argument.
    std::vector<std::string> arguments = quarn::platform::utf8_arguments(argc, argv);
    if (!arguments.empty()) arguments.erase(arguments.begin());
    const quarn::main::CommandLine line = quarn::main::read_command_line(arguments);
    if (line.self_test) return self_test(line.self_test_directory);
    return quarn::main::run_window(line.launch);
}
