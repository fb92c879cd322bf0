// quarn-cli run as a child process, for the command-line tests.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.hpp"
#include "support/zip_builder.hpp"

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

// dir/big.zip: "first.txt", then `name`, 1.5 GiB of zeros stored as a hole in the
// archive, which takes a few seconds to extract.
inline std::filesystem::path big_zip(const std::filesystem::path& dir, const std::string& name) {
    constexpr std::uint64_t kBig = 1'536ull << 20;
    ZipMember big = stored_member(name, "");
    big.hole = kBig;
    big.size = kBig;
    big.crc32 = crc32_of_zeros(kBig);
    ZipPlan plan;
    plan.members = {stored_member("first.txt", "first"), big};
    write_zip(dir / "big.zip", plan);
    return dir / "big.zip";
}

}  // namespace quarn::testing
