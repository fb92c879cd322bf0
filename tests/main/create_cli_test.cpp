// `create` killed outright at moments spread over a run: the final name never holds a
// partial ZIP (it appears only once the complete ZIP is flushed), a leftover is the
// temporary and says so by its name, and the next `create` of the same name succeeds.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "engine/opening.hpp"
#include "main/cli_runner.hpp"
#include "support/temp_dir.hpp"

namespace quarn::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(folder))
        names.push_back(item.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(CreateCli, KilledAtRandomMomentsLeavesNoFileUnderTheFinalName) {
    const TempDir dir;
    fs::create_directories(dir / "src" / "sub");
    // Enough data for a run of a good fraction of a second: deflating a file of
    // varied bytes, beside a few small ones.
    std::string varied(24 << 20, '\0');
    std::mt19937 bytes(7);
    for (char& c : varied)
        c = static_cast<char>('a' + bytes() % 16);
    write_file(dir / "src" / "big.txt", varied);
    write_file(dir / "src" / "sub" / "a.txt", "alpha");

    const auto arguments = [&](const fs::path& zip) {
        return std::vector<std::string>{kCli, "create", "--level", "9", zip.string(),
                                        (dir / "src").string()};
    };
    fs::create_directory(dir / "timing");
    const auto start = Clock::now();
    ASSERT_EQ(run_program(arguments(dir / "timing" / "t.zip")).code, 0);
    const auto duration =
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);

    std::mt19937 random(20270101);
    std::uniform_int_distribution<std::int64_t> delay(0, duration.count());
    constexpr int kTrials = 12;
    int leftovers = 0;
    for (int trial = 0; trial < kTrials; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        const fs::path out = dir / ("trial-" + std::to_string(trial));
        fs::create_directory(out);
        const fs::path zip = out / "k.zip";
        {
            Child child(arguments(zip), dir.path());
            std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
            child.send(SIGKILL);
            child.wait();
        }
        // Either the whole ZIP under its name, or no file of that name at all.
        for (const std::string& name : names_in(out)) {
            if (name == "k.zip") {
                const auto opened = engine::open_archive(zip.string());
                ASSERT_TRUE(opened) << opened.error().to_string();
                EXPECT_EQ(opened->file_count, 2u);
            } else {
                EXPECT_TRUE(name.starts_with("k.zip.") && name.ends_with(".quarn-partial"))
                    << name;
                ++leftovers;
            }
        }
        // A killed run does not stand in the way of the next one.
        if (!fs::exists(zip)) {
            const ChildExit again = run_program(arguments(zip));
            EXPECT_EQ(again.code, 0) << again.err;
            EXPECT_TRUE(engine::open_archive(zip.string()));
        }
        if (HasFailure()) return;
    }
    std::printf("[ create   ] %d kill trials over a %.0f ms run, %d left a temporary\n", kTrials,
                static_cast<double>(duration.count()) / 1000.0, leftovers);
}

}  // namespace
}  // namespace quarn::testing
