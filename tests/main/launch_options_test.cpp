/*
 * Checks how read_command_line sorts a program's arguments, given without the program's own name,
 * into a CommandLine. Ordinary arguments end up in `launch`, as a path to open and a screenshot
 * path. --self-test in first place takes over the line instead, while help and version are also
 * found after other arguments.
 */
#include "main/launch_options.hpp"

#include <gtest/gtest.h>

namespace quarn::main {
namespace {

using Args = std::vector<std::string>;
using Opt = std::optional<std::string>;

TEST(CommandLine, WindowedModeScansEveryArgument) {
    // The last value wins for each setting. --screenshot takes the next argument whatever it looks
    // like, even another --screenshot, and becomes "" when none follows; {} means not given, which
    // is not the same as "".
    const struct {
        Args arguments;
        Opt open;
        Opt screenshot;
    } cases[] = {
        {{}, {}, {}},
        {{"a.zip"}, "a.zip", {}},
        {{"first.zip", "second.zip"}, "second.zip", {}},
        {{"-x", "a.zip", "--verbose"}, "a.zip", {}},
        {{"a.zip", ""}, "", {}},  // the empty argument is a path too
        {{"--screenshot", "out.png", "a.zip"}, "a.zip", "out.png"},
        {{"a.zip", "--screenshot"}, "a.zip", ""},
        {{"--screenshot", "one.png", "--screenshot", "two.png"}, {}, "two.png"},
        {{"--screenshot", "-weird.png"}, {}, "-weird.png"},
        {{"--screenshot", "--screenshot"}, {}, "--screenshot"},
        {{"a.zip", "--self-test", "dir"}, "dir", {}},
        {{"--SCREENSHOT", "x.png"}, "x.png", {}},  // options are case-sensitive
    };
    for (const auto& c : cases) {
        const CommandLine line = read_command_line(c.arguments);
        EXPECT_FALSE(line.self_test);
        EXPECT_EQ(line.launch, (LaunchOptions{c.open, c.screenshot}))
            << ::testing::PrintToString(c.arguments);
    }
}

TEST(CommandLine, SelfTestOnlyAsTheFirstArgument) {
    // The second argument is the directory and the rest is ignored, so "--screenshot", "x" leaves
    // `launch` at its defaults.
    CommandLine line = read_command_line({"--self-test", "dir", "ignored", "--screenshot", "x"});
    EXPECT_TRUE(line.self_test);
    EXPECT_EQ(line.self_test_directory, "dir");
    EXPECT_EQ(line.launch, LaunchOptions{});

    line = read_command_line({"--self-test"});
    EXPECT_TRUE(line.self_test);
    EXPECT_FALSE(line.self_test_directory);

    line = read_command_line({"--self-test=dir"});
    EXPECT_FALSE(line.self_test);
}

TEST(CommandLine, HelpAndVersionAnywhere) {
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"--help"}, {"a.zip", "-h"}, {"--screenshot", "x.png", "--help"}})
        EXPECT_TRUE(read_command_line(words).help);
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"--version"}, {"-V", "a.zip"}})
        EXPECT_TRUE(read_command_line(words).version);
    EXPECT_FALSE(read_command_line({"a.zip"}).help);
}

}  // namespace
}  // namespace quarn::main
