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

}  // namespace
}  // namespace quarn::engine
