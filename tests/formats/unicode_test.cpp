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

// One table, run by the Linux and the Windows build alike: both must map case the same
// way, whatever their system offers. Each row is a rule of the full (default) mapping.
TEST(Unicode, FullCaseMappingTableIsTheSameOnEveryBuild) {
    const struct {
        const char* text;
        const char* upper;
        const char* lower;
    } rows[] = {
        {"stra\u00DFe", "STRASSE", "stra\u00DFe"},         // ß -> SS
        {"\u1E9E", "\u1E9E", "\u00DF"},                    // capital sharp s
        {"\u0130", "\u0130", "i\u0307"},                   // İ lowers to i + dot above
        {"\u0131", "I", "\u0131"},                         // dotless i
        {"\uFB03", "FFI", "\uFB03"},                       // ligature ffi: three letters
        {"\u0149", "\u02BCN", "\u0149"},                   // ŉ
        {"\u0390", "\u0399\u0308\u0301", "\u0390"},        // ΐ: three code points
        {"\u1F80", "\u1F08\u0399", "\u1F80"},              // ᾀ with ypogegrammeni
        {"\u01F0", "J\u030C", "\u01F0"},                   // ǰ
        {"\u0587", "\u0535\u0552", "\u0587"},              // Armenian ech-yiwn
        {"\u01C5", "\u01C4", "\u01C6"},                    // title-case Dž
        {"\u1C90", "\u1C90", "\u10D0"},                    // Georgian Mtavruli
        {"\u13A0", "\u13A0", "\uAB70"},                    // Cherokee
        {"\U00010400", "\U00010400", "\U00010428"},        // Deseret, four bytes
        {"\u00B2", "\u00B2", "\u00B2"},                    // superscript two: no case
        {"\u65E5\u672C", "\u65E5\u672C", "\u65E5\u672C"},  // no case at all
        // Final sigma: capital sigma lowers to ς after a cased letter at the end of a word
        // (case-ignorable characters in between do not count), else to σ.
        {"\u039F\u0394\u039F\u03A3", "\u039F\u0394\u039F\u03A3", "\u03BF\u03B4\u03BF\u03C2"},
        {"\u03A3\u0391", "\u03A3\u0391", "\u03C3\u03B1"},
        {"\u03A3", "\u03A3", "\u03C3"},
        {"\u0391\u03A3'", "\u0391\u03A3'", "\u03B1\u03C2'"},
        {"\u0391\u03A3.\u0392", "\u0391\u03A3.\u0392", "\u03B1\u03C3.\u03B2"},
        {"\u0391\u03A3 \u0392", "\u0391\u03A3 \u0392", "\u03B1\u03C2 \u03B2"},
        {"\u03C2", "\u03A3", "\u03C2"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(to_upper_full(row.text), row.upper);
        EXPECT_EQ(to_lower_full(row.text), row.lower);
    }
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
