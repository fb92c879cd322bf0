// quarn-cli's commands, one function each, as git's builtins are: each gets its parsed
// arguments and returns the exit code. The table of commands, their options and their
// help is in cli.cpp.
#pragma once

#include "main/cli_args.hpp"
#include "main/cli_output.hpp"

namespace quarn::cli {

int list_command(const Arguments& arguments);
int extract_command(const Arguments& arguments);
int test_command(const Arguments& arguments);
int create_command(const Arguments& arguments);
int recover_command(const Arguments& arguments);
int self_test_command(const Arguments& arguments);

// The options every job shares: --json and -q.
OutputOptions output_options(const Arguments& arguments);

// The patterns of --include or --exclude as the engine applies them: a pattern without
// "/" matches a name at any depth (as in tar, rsync and .gitignore), one with "/" is
// anchored at the archive's root. A trailing "/" does not anchor.
std::vector<std::string> patterns(const std::vector<std::string>& given);

}  // namespace quarn::cli
