#include "formats/unicode.hpp"

#include <gtest/gtest.h>

namespace quarn::formats {
namespace {

TEST(Unicode, FullCaseMappings) {
    EXPECT_EQ(to_upper_full("straße"), "STRASSE");
    EXPECT_EQ(to_upper_full("a.txt"), "A.TXT");
    EXPECT_EQ(to_lower_full("ÀB"), "àb");
    EXPECT_EQ(to_lower_full("İ"), "i\u0307");  // one character becomes two
    EXPECT_EQ(to_upper_full("lpt\u00B2"), "LPT\u00B2");
}

TEST(Unicode, NfcComposesDecomposedAccents) {
    EXPECT_EQ(to_nfc("e\u0301"), "\u00E9");
    EXPECT_EQ(to_nfc("\u00E9"), "\u00E9");
    EXPECT_EQ(to_nfc("plain"), "plain");
}

TEST(Unicode, Utf8Validation) {
    EXPECT_TRUE(is_valid_utf8("héllo €𝄞"));
    EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));          // overlong '/'
    EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));      // surrogate
    EXPECT_FALSE(is_valid_utf8("\xF4\x90\x80\x80"));  // above U+10FFFF
    EXPECT_FALSE(is_valid_utf8("ab\xE2\x82"));        // truncated
    EXPECT_EQ(utf8_error("ab\xFF").value(), "invalid UTF-8 sequence at byte 2");
    // Invalid input is replaced, never a failure.
    EXPECT_EQ(to_upper_full("a\xFF"), "A\uFFFD");
    EXPECT_EQ(to_nfc("\xFF"), "\uFFFD");
}

}  // namespace
}  // namespace quarn::formats
