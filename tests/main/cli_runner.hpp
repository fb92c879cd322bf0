// quarn-cli run as a child process, for the command-line tests.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.hpp"

namespace quarn::testing {

inline const std::string kCli = std::string(QUARN_BINARY_DIR) + "/quarn-cli";

inline ChildExit cli(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), kCli);
    return run_program(arguments);
}

inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

}  // namespace quarn::testing
