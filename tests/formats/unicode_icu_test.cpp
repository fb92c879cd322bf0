// The generated case tables against ICU, the library the Linux build used to map case
// with: every code point, alone, maps the same way. (Linux only: the Windows build has
// no ICU; the shared table test in unicode_test.cpp covers it.)
#ifndef _WIN32
#include <unicode/ucasemap.h>

#include <gtest/gtest.h>

#include "formats/unicode.hpp"

namespace quarn::formats {
namespace {

std::string icu_case(UCaseMap* map, const std::string& text, bool upper) {
    std::string out(text.size() * 3 + 16, '\0');
    UErrorCode status = U_ZERO_ERROR;
    const int32_t n =
        upper ? ucasemap_utf8ToUpper(map, out.data(), static_cast<int32_t>(out.size()), text.data(),
                                     static_cast<int32_t>(text.size()), &status)
              : ucasemap_utf8ToLower(map, out.data(), static_cast<int32_t>(out.size()), text.data(),
                                     static_cast<int32_t>(text.size()), &status);
    EXPECT_TRUE(U_SUCCESS(status));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

TEST(Unicode, CaseTablesAgreeWithIcuOnEveryCodePoint) {
    UErrorCode status = U_ZERO_ERROR;
    UCaseMap* map = ucasemap_open("", 0, &status);
    ASSERT_TRUE(U_SUCCESS(status));
    int differences = 0;
    for (char32_t cp = 0; cp < 0x110000; ++cp) {
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        std::string text;
        append_utf8(text, cp);
        // Inside a word as well, where final sigma does not apply.
        const std::string word = "A" + text + "A";
        for (const std::string& sample : {text, word}) {
            if (to_upper_full(sample) != icu_case(map, sample, true) ||
                to_lower_full(sample) != icu_case(map, sample, false)) {
                if (++differences <= 10) ADD_FAILURE() << "U+" << std::hex << std::uint32_t(cp);
            }
        }
    }
    ucasemap_close(map);
    EXPECT_EQ(differences, 0);
}

}  // namespace
}  // namespace quarn::formats
#endif
