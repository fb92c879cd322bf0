// The real program on a virtual display: capture mode, its timing against a job,
// capture formats, and the paths that must not open a window at all.
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

#include "image.hpp"

namespace quarn {
namespace {

using gui_test::Image;
using gui_test::Rgb;

using quarn::testing::run_command;
using quarn::testing::shell_quote;
using quarn::testing::TempDir;

std::string quarn_program() {
    return std::string(QUARN_BINARY_DIR) + "/quarn";
}

// Runs quarn with `arguments` on a fresh virtual display; standard error is kept.
quarn::testing::CommandResult run_windowed(const std::string& arguments) {
    return run_command("timeout 120 xvfb-run -a -s '-screen 0 1600x1200x24' " +
                       shell_quote(quarn_program()) + " " + arguments + " 2>&1");
}

constexpr Rgb kPanel{18, 22, 20};
constexpr Rgb kAccent{188, 245, 130};
constexpr Rgb kDanger{255, 172, 160};

TEST(Window, ScreenshotShowsTheStartWindowAndExits) {
    TempDir dir;
    const auto target = dir / "out.png";
    const auto result = run_windowed("--screenshot " + shell_quote(target.string()));
    EXPECT_EQ(result.status, 0) << result.output;
    const Image image(target);
    ASSERT_TRUE(image.loaded());
    EXPECT_EQ(image.width(), 1210);
    EXPECT_EQ(image.height(), 840);
    // The top bar and the footer are `panel`; the brand glyph's first bar is `accent`
    // (top bar margins 28 and 16, glyph of side 32 centred in the 34-point row).
    EXPECT_EQ(image.at(600, 4), kPanel);
    EXPECT_EQ(image.at(1200, 90), kPanel);
    EXPECT_EQ(image.at(600, 835), kPanel);
    EXPECT_EQ(image.at(44, 23), kAccent);
    EXPECT_EQ(image.at(44, 32), kAccent);  // second bar
    EXPECT_EQ(image.at(44, 42), kAccent);  // third bar
    EXPECT_EQ(image.count(kDanger), 0);    // no attention banner
}

TEST(Window, ScreenshotWaitsForTheOpeningJob) {
    TempDir dir;
    const auto target = dir / "shot.PNG";
    const auto missing = dir / "missing.zip";
    const auto result = run_windowed("--screenshot " + shell_quote(target.string()) + " " +
                                     shell_quote(missing.string()));
    EXPECT_EQ(result.status, 0) << result.output;
    const Image image(target);
    ASSERT_TRUE(image.loaded());
    EXPECT_EQ(image.width(), 1210);
    // The open failed before the capture: the attention banner is in the picture.
    EXPECT_GT(image.count(kDanger), 100);
}

TEST(Window, BmpTargetAndUnknownFormats) {
    TempDir dir;
    const auto bmp = dir / "shot.bmp";
    auto result = run_windowed("--screenshot " + shell_quote(bmp.string()));
    EXPECT_EQ(result.status, 0) << result.output;
    const Image image(bmp);
    ASSERT_TRUE(image.loaded());
    EXPECT_EQ(image.width(), 1210);
    EXPECT_EQ(image.at(44, 23), kAccent);

    const auto jpg = dir / "shot.jpg";
    result = run_windowed("--screenshot " + shell_quote(jpg.string()));
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_FALSE(std::filesystem::exists(jpg));
}

// The README's pictures: every page in the state its scene prepares, through the
// program's own shell and capture.
TEST(Window, ScreensShowEachPageInItsState) {
    TempDir dir;
    // A display larger than the window keeps the pointer (at its centre) off the window;
    // without -noreset the display restarts as each scene's window closes.
    const auto result =
        run_command("timeout 200 xvfb-run -a -s '-screen 0 2600x1800x24 -noreset' " +
                    shell_quote(std::string(QUARN_BINARY_DIR) + "/quarn_screens") + " " +
                    shell_quote(dir.path().string()) + " 2>&1");
    ASSERT_EQ(result.status, 0) << result.output;
    const Rgb selection{41, 60, 33};
    const Rgb warning{244, 203, 133};
    const Rgb control{34, 42, 37};
    const Rgb card{26, 32, 29};
    const Rgb window_outline{60, 60, 60};
    const auto load = [&](const char* name) {
        auto image = std::make_unique<Image>(dir / (std::string(name) + ".png"));
        EXPECT_TRUE(image->loaded()) << name;
        if (image->loaded()) {
            EXPECT_EQ(image->width(), 1210) << name;
            EXPECT_EQ(image->height(), 840) << name;
        }
        return image;
    };
    // An enabled primary button is a solid block of `accent` (a disabled one is faded):
    // 190 × 40 for "Choose an archive", the column's 307 × 40, 120 × 40 for "Create ZIP",
    // less the rounded corners and the label.
    const auto extract = load("extract-page");
    EXPECT_GT(extract->count(kAccent), 7000);

    // Keep archive is selected and the main button enabled; no warning.
    const auto archive = load("archive-page");
    EXPECT_GT(archive->count(kAccent), 11000);
    EXPECT_GT(archive->count(selection), 2000);
    EXPECT_EQ(archive->count(warning), 0);

    // Reclaim space confirmed: the warning shows and "Extract & reclaim" is enabled.
    const auto reclaim = load("reclaim-confirmed");
    EXPECT_GT(reclaim->count(kAccent), 11000);
    EXPECT_GT(reclaim->count(warning), 20);

    const auto create = load("create-page");
    EXPECT_GT(create->count(kAccent), 4000);

    // The newest entry is the first data row and lies on a stripe; the header does not.
    const auto activity = load("activity-page");
    EXPECT_EQ(activity->at(600, 250), control);
    EXPECT_EQ(activity->at(600, 214), card);
    EXPECT_EQ(activity->at(600, 300), card);
    EXPECT_EQ(activity->at(600, 350), control);

    // The how-it-works window floats with its grey outline.
    const auto how = load("how-it-works");
    EXPECT_GT(how->count(window_outline), 1000);
}

TEST(Window, SelfTestWithoutDirectoryFailsWithoutAWindow) {
    // No display at all: a window could not even be tried.
    const auto result = run_command("env -u DISPLAY -u WAYLAND_DISPLAY " +
                                    shell_quote(quarn_program()) + " --self-test 2>&1");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output, "A new test directory is required\n");
}

TEST(Window, StartUpFailureNamesTheToolkitError) {
    const auto result = run_command("env -u DISPLAY -u WAYLAND_DISPLAY " +
                                    shell_quote(quarn_program()) + " a.zip 2>&1 >/dev/null");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output.rfind("Quarn could not start: ", 0), 0u) << result.output;
    EXPECT_GT(result.output.size(), std::string("Quarn could not start: \n").size());
    EXPECT_EQ(result.output.back(), '\n');
}

}  // namespace
}  // namespace quarn
