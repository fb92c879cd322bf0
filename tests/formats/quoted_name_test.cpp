// Names as messages quote them: whole up to 200 characters, else the first 80 and an
// ellipsis, never cut inside a character.
#include <gtest/gtest.h>

#include "formats/quoted_name.hpp"

namespace quarn::formats {
namespace {

TEST(QuotedName, ShortensLongNamesAtCharacterBoundaries) {
    const std::string ellipsis = "\u2026";
    std::string accented;
    for (int i = 0; i < 201; ++i)
        accented += "\u00E9";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"short.txt", "short.txt"},
        {std::string(200, 'a'), std::string(200, 'a')},
        {std::string(201, 'a'), std::string(80, 'a') + ellipsis},
        // 201 characters of two bytes each: 80 characters are 160 bytes.
        {accented, accented.substr(0, 160) + ellipsis},
        // A stray byte counts as one character and is kept as it is.
        {"\xFF" + std::string(200, 'b'), "\xFF" + std::string(79, 'b') + ellipsis},
    };
    for (const auto& [name, quoted] : cases) {
        SCOPED_TRACE(name.size());
        EXPECT_EQ(quoted_name(name), quoted);
    }
    EXPECT_EQ(shortened_name(std::string(81, 'c')), std::string(80, 'c') + ellipsis);
    EXPECT_EQ(shortened_name(std::string(80, 'c')), std::string(80, 'c'));
    EXPECT_EQ(shortened_name("\U0001F600\U0001F600x", 2), "\U0001F600\U0001F600" + ellipsis);
}

}  // namespace
}  // namespace quarn::formats
