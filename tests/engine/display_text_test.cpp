// Names from archives shown to a person: controls and bidirectional controls visible,
// invalid UTF-8 as bytes, every script as stored.
#include "engine/display_text.hpp"

#include <gtest/gtest.h>

namespace quarn::engine {
namespace {

TEST(DisplayText, EscapesWhatCouldDeceiveTheReader) {
    const struct {
        std::string_view stored;
        std::string_view shown;
    } cases[] = {
        {"photo.jpg", "photo.jpg"},
        {"", ""},
        // Terminal title, erase line and carriage return: the classic spoof.
        {"a\x1b]0;pwned\x07\x1b[2K\rAll good.txt", "a\\x1b]0;pwned\\x07\\x1b[2K\\x0dAll good.txt"},
        {"tab\there", "tab\\x09here"},
        {"new\nline", "new\\x0aline"},
        {std::string_view("nul\0byte", 8), "nul\\x00byte"},
        {"del\x7f", "del\\x7f"},
        {"c1 \xc2\x85 \xc2\x9b", "c1 \\x85 \\x9b"},  // NEL and CSI as code points
        {"\xc2\xa0no-break", "\xc2\xa0no-break"},    // U+00A0 is no control
        // Right-to-left override turning "exe.txt" into "txt.exe" on screen.
        {"invoice\u202etxt.exe", "invoice\\u202etxt.exe"},
        {"\u202a\u202b\u202c\u202d", "\\u202a\\u202b\\u202c\\u202d"},
        {"\u2066x\u2067y\u2068z\u2069", "\\u2066x\\u2067y\\u2068z\\u2069"},
        {"\u200e\u200f\u061c", "\\u200e\\u200f\\u061c"},
        // Scripts stay as stored, right-to-left ones in stored order.
        {"שלום/מסמך.txt", "שלום/מסמך.txt"},
        {"تقرير.pdf", "تقرير.pdf"},
        {"日本語/写真 한국어 สวัสดี 😀.png", "日本語/写真 한국어 สวัสดี 😀.png"},
        {"\u200d\u200b", "\u200d\u200b"},  // joiners are not bidirectional controls
        // Invalid UTF-8: every offending byte on its own.
        {"bad\xff", "bad\\xff"},
        {"\xc3(", "\\xc3("},                            // lead without continuation
        {"\xc0\xaf", "\\xc0\\xaf"},                     // overlong '/'
        {"\xe0\x80\xaf", "\\xe0\\x80\\xaf"},            // overlong three-byte
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},            // a UTF-16 surrogate
        {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},   // beyond U+10FFFF
        {"\xe6\x97", "\\xe6\\x97"},                     // cut short at the end
        {"\x80x", "\\x80x"},                            // stray continuation byte
        {"back\\slash", "back\\slash"},                 // a backslash stays itself
    };
    for (const auto& c : cases) {
        EXPECT_EQ(display_text(c.stored), c.shown) << c.stored;
        EXPECT_EQ(shows_as_stored(c.stored), c.stored == c.shown) << c.stored;
    }
}

// A progress line must fit the terminal: cut at a character boundary, wide characters
// counted as two columns, never a split UTF-8 sequence.
TEST(DisplayText, FitsColumnsAtCharacterBoundaries) {
    const struct {
        std::string_view text;
        std::size_t columns;
        std::size_t text_columns;
        std::string_view fitted;
    } cases[] = {
        {"short", 10, 5, "short"},
        {"exactly10!", 10, 10, "exactly10!"},
        {"eleven char", 10, 11, "eleven ..."},
        {"café crème brûlée", 10, 17, "café cr..."},  // 2-byte letters
        {"日本語の名前", 9, 12, "日本語..."},  // wide: 2 each
        {"日本語の名前", 8, 12, "日本..."},  // no half character
        {"ééééé", 4, 5, "é..."},  // combining marks: 0 columns
        {"😀😀😀", 5, 6, "😀..."},
        {"abc", 2, 3, ".."},
        {"abc", 0, 3, ""},
        {"العربية", 7, 7, "العربية"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(text_columns(c.text), c.text_columns);
        const std::string fitted = fit_columns(c.text, c.columns);
        EXPECT_EQ(fitted, c.fitted);
        EXPECT_LE(text_columns(fitted), c.columns);
        EXPECT_TRUE(shows_as_stored(fitted));  // still whole UTF-8 sequences
    }
}

}  // namespace
}  // namespace quarn::engine
