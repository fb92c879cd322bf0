#include "engine/selection.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace quarn::engine {
namespace {

// A pattern as the steps of a matching automaton: `*` any run within a folder name,
// `**` any run, `**/` nothing or any run that ends with '/', `?` one character within a
// folder name, anything else itself.
enum class Step : std::uint8_t { Literal, One, Star, Stars, StarsSlash };
struct Token {
    Step step;
    char literal;
};

std::vector<Token> compile(std::string_view pattern) {
    std::vector<Token> tokens;
    for (std::size_t p = 0; p < pattern.size();) {
        const std::string_view rest = pattern.substr(p);
        if (rest.starts_with("**/")) {
            tokens.push_back({Step::StarsSlash, 0});
            p += 3;
        } else if (rest.starts_with("**")) {
            tokens.push_back({Step::Stars, 0});
            p += 2;
        } else if (rest.front() == '*') {
            tokens.push_back({Step::Star, 0});
            p += 1;
        } else {
            tokens.push_back({rest.front() == '?' ? Step::One : Step::Literal, rest.front()});
            p += 1;
        }
    }
    return tokens;
}

// Runs the automaton over the name once, all its states at a time: time is the
// pattern's length times the name's, memory two rows of states, and nothing recurses,
// so no pattern makes the match slow and no name (a ZIP name may be 65,535 bytes) deep.
// `at_folder_end` is asked whether the part read so far (a folder the name is in) is
// to be tested as well; the result is whether the name or any such part matched.
class Automaton {
public:
    explicit Automaton(std::string_view pattern)
        : m_tokens(compile(pattern)), m_now(m_tokens.size() + 1), m_next(m_tokens.size() + 1) {}

    bool matches(std::string_view name, bool folders_too) {
        std::fill(m_now.begin(), m_now.end(), std::uint8_t{0});
        enter(m_now, 0);
        for (std::size_t n = 0; n < name.size(); ++n) {
            const char c = name[n];
            if (folders_too && c == '/' && n > 0 && m_now.back() != 0) return true;
            std::fill(m_next.begin(), m_next.end(), std::uint8_t{0});
            bool alive = false;
            for (std::size_t t = 0; t < m_tokens.size(); ++t) {
                if (m_now[t] == 0) continue;
                const Token& token = m_tokens[t];
                switch (token.step) {
                    case Step::Literal:
                        if (c == token.literal) alive |= enter(m_next, t + 1);
                        break;
                    case Step::One:
                        if (c != '/') alive |= enter(m_next, t + 1);
                        break;
                    case Step::Star:
                        if (c != '/') alive |= enter(m_next, t);
                        break;
                    case Step::Stars:
                        alive |= enter(m_next, t);
                        break;
                    case Step::StarsSlash:
                        alive |= enter(m_next, t);
                        if (c == '/') alive |= enter(m_next, t + 1);
                        break;
                }
            }
            if (!alive) return false;
            std::swap(m_now, m_next);
        }
        return m_now.back() != 0;
    }

private:
    // Marks state `t` and the states a star lets through without reading anything.
    bool enter(std::vector<std::uint8_t>& states, std::size_t t) {
        for (;; ++t) {
            states[t] = 1;
            if (t == m_tokens.size()) return true;
            const Step step = m_tokens[t].step;
            if (step != Step::Star && step != Step::Stars && step != Step::StarsSlash) return true;
        }
    }

    std::vector<Token> m_tokens;
    std::vector<std::uint8_t> m_now, m_next;
};

bool match(std::string_view pattern, std::string_view name) {
    return Automaton(pattern).matches(name, false);
}

std::string_view without_slashes(std::string_view text) {
    while (!text.empty() && text.back() == '/')
        text.remove_suffix(1);
    while (!text.empty() && text.front() == '/')
        text.remove_prefix(1);
    return text;
}

// The name or one of the folders it is in matches one of the patterns: one run over
// the name per pattern, which tests each folder as its '/' is reached.
bool any_matches(const std::vector<std::string>& patterns, std::string_view name) {
    for (const std::string& pattern : patterns)
        if (Automaton(without_slashes(pattern)).matches(name, true)) return true;
    return false;
}

// The name or one of the folders it is in is one of `names`.
bool any_named(const std::unordered_set<std::string>& names, std::string_view name) {
    if (names.empty()) return false;
    std::string prefix(name);
    for (;;) {
        if (names.count(prefix) != 0) return true;
        const std::size_t slash = prefix.rfind('/');
        if (slash == std::string::npos || slash == 0) return false;
        prefix.resize(slash);
    }
}

}  // namespace

bool glob_matches(std::string_view pattern, std::string_view name) {
    return match(pattern, name);
}

bool EntrySelection::selects(std::string_view name) const {
    if (everything()) return true;
    std::string normal(without_slashes(name));
    std::replace(normal.begin(), normal.end(), '\\', '/');
    const bool chosen = include.empty() && names.empty()
                            ? true
                            : any_matches(include, normal) || any_named(names, normal);
    if (!chosen) return false;
    return !any_matches(exclude, normal);
}

}  // namespace quarn::engine
