/*
 * Sorts the words after a command's name into flags, option values and positional arguments, by
 * the rules its CommandForm declares. parse_arguments makes one pass from left to right and stops
 * at the first error, so its result holds either the arguments or the error. Values keep their
 * order on the command line, which the lookups in Arguments rely on. An unknown long option is
 * compared with the known names by edit distance, to suggest one in the message.
 */
#include "main/cli_args.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "engine/display_text.hpp"

namespace quarn::cli {
namespace {

using engine::display_text;

// Counts the inserted, removed or replaced bytes that turn a into b, keeping one row of the usual
// table. Two swapped letters count as two edits.
std::size_t edit_distance(std::string_view a, std::string_view b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        // Keeps the previous row's value to the upper left, which the next line overwrites.
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            // The cheapest of removing a's byte, inserting b's, or replacing one by the other,
            // which is free when they are equal.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// Matches whole names only, without abbreviations. The pointer leads into command.options and is
// valid as long as that is.
const OptionForm* find_long(const CommandForm& command, std::string_view name) {
    for (const OptionForm& option : command.options)
        if (option.name == name) return &option;
    return nullptr;
}

const OptionForm* find_letter(const CommandForm& command, char letter) {
    for (const OptionForm& option : command.options)
        if (option.letter == letter) return &option;
    return nullptr;
}

UsageError unknown_option(const CommandForm& command, std::string_view word) {
    // The parser handles help itself, so no table lists it.
    std::vector<std::string_view> names = {"help"};
    for (const OptionForm& option : command.options)
        names.push_back(option.name);
    std::string message =
        fmt::format("unknown option '{}' for {}", display_text(word), command.name);
    if (word.starts_with("--")) {
        const std::string_view nearest = nearest_word(word.substr(2), names);
        if (!nearest.empty()) message += fmt::format(" (did you mean '--{}'?)", nearest);
    }
    return {message};
}

}  // namespace

bool Arguments::flag(std::string_view name) const {
    return std::find(flags.begin(), flags.end(), name) != flags.end();
}

std::vector<std::string> Arguments::all(std::string_view name) const {
    std::vector<std::string> found;
    for (const auto& [option, value] : values)
        if (option == name) found.push_back(value);
    return found;
}

// The last value wins: "-3 --level 9" gives "9". An empty value is still a value, unlike nullopt.
std::optional<std::string> Arguments::last(std::string_view name) const {
    std::optional<std::string> found;
    for (const auto& [option, value] : values)
        if (option == name) found = value;
    return found;
}

std::string_view nearest_word(std::string_view word, const std::vector<std::string_view>& candidates) {
    std::string_view nearest;
    std::size_t best = 3;  // more than two edits away is no longer a typo
    for (std::string_view candidate : candidates) {
        const std::size_t distance = edit_distance(word, candidate);
        // Strictly less, so the earlier candidate wins a tie.
        if (distance < best) best = distance, nearest = candidate;
    }
    return nearest;
}

ParseResult parse_arguments(const CommandForm& command, const std::vector<std::string>& words) {
    Arguments arguments;
    const auto error = [](std::string message) { return ParseResult{std::nullopt, UsageError{std::move(message)}}; };
    bool options_end = false;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        // Options and positional arguments may be mixed. An empty word is positional too.
        if (options_end || word == "-" || !word.starts_with("-")) {
            arguments.positionals.push_back(word);
            continue;
        }
        if (word == "--") {
            options_end = true;
            continue;
        }
        if (word.starts_with("--")) {
            // Only the first "=" separates: "--include=a=b" has the value "a=b".
            const std::size_t equals = word.find('=');
            const std::string name = word.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
            if (name == "help" && equals == std::string::npos) {
                arguments.help = true;
                continue;
            }
            const OptionForm* option = find_long(command, name);
            // Cuts off any "=value", so the message names the option alone.
            if (option == nullptr) return {std::nullopt, unknown_option(command, word.substr(0, equals))};
            if (!option->takes_value) {
                if (equals != std::string::npos) return error(fmt::format("--{} takes no value", name));
                arguments.flags.push_back(name);
                continue;
            }
            if (equals != std::string::npos) {
                arguments.values.emplace_back(name, word.substr(equals + 1));
                continue;
            }
            if (i + 1 == words.size()) return error(fmt::format("--{} needs a value", name));
            // Takes the next word even if it starts with "-", and moves i past it.
            arguments.values.emplace_back(name, words[++i]);
            continue;
        }
        // Short options: -9 as a level, or a run of letters (-lq), the last of which may
        // take the next word as its value.
        if (command.level_digits && word.size() == 2 && word[1] >= '0' && word[1] <= '9') {
            arguments.values.emplace_back("level", word.substr(1));
            continue;
        }
        for (std::size_t k = 1; k < word.size(); ++k) {
            if (word[k] == 'h') {
                arguments.help = true;
                continue;
            }
            const OptionForm* option = find_letter(command, word[k]);
            if (option == nullptr) return {std::nullopt, unknown_option(command, word)};
            if (!option->takes_value) {
                arguments.flags.emplace_back(option->name);
                continue;
            }
            // "-Cdir" has the value "dir"; in "-C dir" the next word is taken.
            if (k + 1 < word.size()) {
                arguments.values.emplace_back(option->name, word.substr(k + 1));
            } else {
                if (i + 1 == words.size()) return error(fmt::format("-{} needs a value", word[k]));
                arguments.values.emplace_back(option->name, words[++i]);
            }
            // The value used up the rest of the word.
            break;
        }
    }
    // Comes before the counts, so help needs no arguments.
    if (arguments.help) return {std::move(arguments), std::nullopt};
    const std::size_t given = arguments.positionals.size();
    // given is also the index of the first missing one: create with only OUTPUT reports "SOURCE is
    // required".
    if (given < command.required.size())
        return error(fmt::format("{} is required", command.required[given]));
    // A form whose most is below its required count still accepts the required ones.
    const std::size_t most = std::max(command.most, command.required.size());
    if (given > most)
        return error(fmt::format("unexpected argument '{}'", display_text(arguments.positionals[most])));
    return {std::move(arguments), std::nullopt};
}

}  // namespace quarn::cli
