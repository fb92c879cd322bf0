// The installed fonts as the window finds them: the UI font, the faces that show other
// scripts, and the character maps read from font files (the Windows lookup's ground,
// checked on both systems against the fonts Debian installs).
#include "platform/desktop/font_coverage.hpp"
#include "platform/desktop/desktop.hpp"
#include "platform/desktop/fonts.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace quarn::platform {
namespace {

using quarn::testing::TempDir;
using quarn::testing::write_file;

constexpr const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr const char* kMicroHei = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";
constexpr const char* kSymbola = "/usr/share/fonts/truetype/ancient-scripts/Symbola_hint.ttf";

TEST(FontCoverage, ReadsTheCharacterMapsOfTheInstalledFonts) {
    struct Case {
        const char* file;
        int face;
        char32_t has;
        char32_t lacks;
    };
    // DejaVu: a format 4 map; WenQuanYi: a collection of two faces; Symbola: a format 12
    // map reaching beyond the basic plane.
    const Case cases[] = {
        {kDejaVu, 0, U'é', U'中'},
        {kMicroHei, 0, U'中', U'\U0001F600'},
        {kMicroHei, 1, U'中', U'\U0001F600'},
        {kSymbola, 0, U'\U0001F600', U'あ'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const auto coverage = FontCoverage::read(c.file, c.face);
        ASSERT_TRUE(coverage);
        EXPECT_TRUE(coverage->has(c.has));
        EXPECT_TRUE(coverage->has(U'A'));
        EXPECT_FALSE(coverage->has(c.lacks));
        EXPECT_FALSE(coverage->has(0x10FFFF));
    }
    EXPECT_EQ(FontCoverage::face_count(kDejaVu), 1);
    EXPECT_EQ(FontCoverage::face_count(kMicroHei), 2);
    EXPECT_FALSE(FontCoverage::read(kMicroHei, 2));
}

TEST(FontCoverage, RefusesWhatIsNotAFont) {
    const TempDir dir;
    write_file(dir / "empty.ttf", "");
    write_file(dir / "text.ttf", "this is not a font at all, only some words");
    // A TrueType header that claims more tables than the file holds.
    write_file(dir / "cut.ttf", std::string("\x00\x01\x00\x00\x00\x10", 6));
    for (const char* name : {"empty.ttf", "text.ttf", "cut.ttf", "missing.ttf"}) {
        EXPECT_FALSE(FontCoverage::read(dir / name)) << name;
        EXPECT_EQ(FontCoverage::face_count(dir / name), 0) << name;
    }
}

TEST(InstalledFonts, GiveTheUiFontAndFacesForOtherScripts) {
    const auto ui = ui_font_path();
    ASSERT_TRUE(ui);
    EXPECT_TRUE(FontCoverage::read(*ui));
    const std::vector<char32_t> wanted = {U'中', U'\U0001F600', U'\U0010FFFD'};
    const std::vector<FontFace> faces = fallback_faces(wanted);
    std::vector<char32_t> found;
    for (const FontFace& face : faces) {
        const auto coverage = FontCoverage::read(face.file, face.index);
        ASSERT_TRUE(coverage) << face.file;
        for (const char32_t c : face.code_points) {
            EXPECT_TRUE(coverage->has(c)) << face.file;
            found.push_back(c);
        }
    }
    // The Han character and the emoji have fonts here; the private-use character none.
    EXPECT_EQ(found.size(), 2u);
    EXPECT_NE(std::find(found.begin(), found.end(), U'中'), found.end());
    EXPECT_NE(std::find(found.begin(), found.end(), U'\U0001F600'), found.end());
}

}  // namespace
}  // namespace quarn::platform
