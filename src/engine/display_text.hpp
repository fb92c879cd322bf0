#pragma once

#include <string>
#include <string_view>

namespace quarn::engine {

// Text that came from an archive or a journal (names, paths, messages quoting them),
// made safe to show to a person: a name must never move the terminal's cursor, retitle
// it, or reorder what the reader sees around it.
//
// - C0 controls, DEL and C1 controls: "\x1b", "\x7f", "\x85" (the code point in two
//   hex digits);
// - the bidirectional controls (U+061C, U+200E, U+200F, U+202A–U+202E, U+2066–U+2069):
//   "\u202e" (four hex digits);
// - every byte that is not part of valid UTF-8 (overlong forms, surrogates and values
//   beyond U+10FFFF included): "\xNN" with that byte.
// Everything else, right-to-left letters included, stays as stored and in stored order.
std::string display_text(std::string_view text);

// True when display_text would return `text` unchanged.
bool shows_as_stored(std::string_view text);

// The columns a terminal gives `text` (valid UTF-8, as display_text returns it): two
// for East Asian wide and full-width characters and most emoji, none for combining
// marks and zero-width characters, one for everything else.
std::size_t text_columns(std::string_view text);

// `text` cut to at most `columns` columns at a character boundary, ending in "..." when
// something was cut; unchanged when it fits.
std::string fit_columns(std::string_view text, std::size_t columns);

}  // namespace quarn::engine
