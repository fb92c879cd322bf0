// Reading quarn-cli's arguments: each command declares its options and positional
// arguments in a table, and one parser applies the same rules to all of them, the rules
// zip, tar and git users expect:
//   --name VALUE and --name=VALUE (an empty "--name=" is an empty value, never the next
//   word); -x flags, combinable (-lq); -0 ... -9 as a level where the command has one;
//   "--" ends the options; "-" alone is an argument (standard input).
// Anything else that starts with "-" is refused, with the nearest option as a
// suggestion.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::cli {

struct OptionForm {
    std::string_view name;   // long name without "--"
    char letter = 0;         // short name, 0 for none
    bool takes_value = false;
};

struct CommandForm {
    std::string_view name;
    std::vector<OptionForm> options;
    std::vector<std::string_view> required;  // positional arguments, in order
    std::size_t most = 0;                    // positional arguments at most (SIZE_MAX: any)
    bool level_digits = false;               // -0 ... -9 set --level
};

struct Arguments {
    std::vector<std::pair<std::string, std::string>> values;  // (option, value), in order
    std::vector<std::string> flags;
    std::vector<std::string> positionals;
    bool help = false;

    bool flag(std::string_view name) const;
    std::vector<std::string> all(std::string_view name) const;
    std::optional<std::string> last(std::string_view name) const;
};

// The first line of a usage error (exit code 2).
struct UsageError {
    std::string message;
};

// Parses the words after the command name.
struct ParseResult {
    std::optional<Arguments> arguments;
    std::optional<UsageError> error;
};
ParseResult parse_arguments(const CommandForm& command, const std::vector<std::string>& words);

// The nearest of `candidates` within two edits of `word`, or "".
std::string_view nearest_word(std::string_view word, const std::vector<std::string_view>& candidates);

}  // namespace quarn::cli
