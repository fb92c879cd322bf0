#include "main/launch_options.hpp"

namespace quarn::main {

CommandLine read_command_line(const std::vector<std::string>& arguments) {
    CommandLine line;
    if (!arguments.empty() && arguments[0] == "--self-test") {
        line.self_test = true;
        if (arguments.size() > 1) line.self_test_directory = arguments[1];
        return line;
    }
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--help" || argument == "-h") {
            line.help = true;
        } else if (argument == "--version" || argument == "-V") {
            line.version = true;
        } else if (argument == "--screenshot") {
            // The next argument is the target whatever it looks like.
            line.launch.screenshot_path = i + 1 < arguments.size() ? arguments[++i] : "";
        } else if (!argument.empty() && argument[0] == '-') {
            // Unknown options are ignored without a word and consume nothing.
        } else {
            line.launch.open_path = argument;
        }
    }
    return line;
}

}  // namespace quarn::main
