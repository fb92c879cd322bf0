// quarn-cli extract --reclaim as a user runs it: the outcome it prints, Ctrl-C stopping
// at the next safe point with the next run resuming, and the process killed outright at
// random moments, each time resumed to outputs identical to the originals.
#include <signal.h>

#include <array>
#include <chrono>
#include <random>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "engine/reclaim_fixtures.hpp"
#include "engine/reclaim_steps.hpp"
#include "formats/zip_reader.hpp"
#include "support/child_process.hpp"

namespace quarn {
namespace {

using namespace quarn::testing;
using Clock = std::chrono::steady_clock;

std::string cli() {
    return std::string(QUARN_BINARY_DIR) + "/quarn-cli";
}

// A path as a regular expression that matches exactly it ("\\" and "." on Windows).
std::string literal(const fs::path& path) {
    return std::regex_replace(path.string(), std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

// A path as a JSON string, quotes included.
std::string json_text(const fs::path& path) {
    std::string out = "\"";
    for (const char c : path.string()) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out + "\"";
}

std::vector<std::string> reclaim_arguments(const fs::path& archive, const fs::path& out) {
    return {cli(), "extract", "--reclaim", archive.string(), out.string()};
}

class ReclaimCli : public ::testing::Test {
protected:
    // Runs quarn-cli to its end; returns its exit status, its output in `output`.
    int run_cli(const std::vector<std::string>& arguments, std::string& output) {
        const ChildExit exit = run_program(arguments);
        output = exit.out + exit.err;
        return exit.signal != 0 ? 128 + exit.signal : exit.code;
    }

    // Runs the reclaim command until it succeeds, removing a partial output it may not
    // delete itself as a user would.
    void resume_with_cli(const fs::path& archive, const fs::path& out) {
        for (int run = 0; run < 4; ++run) {
            std::string output;
            const int status = run_cli(reclaim_arguments(archive, out), output);
            if (status == 0) return;
            const std::size_t at = output.find(kInspect);
            ASSERT_NE(at, std::string::npos) << "exit " << status << ": " << output;
            const Journal journal = journal_of(archive);
            ASSERT_TRUE(journal.active && !journal.active->identity);
            std::string path = output.substr(at + kInspect.size());
            path.pop_back();  // the line feed
            EXPECT_EQ(path, (out / journal.active->name).string());
            fs::remove(path);
        }
        FAIL() << "the run did not complete";
    }

    // The member the other program added is readable in the archive, and every member
    // of `fixture` is complete in the destination or readable in the archive.
    static void expect_nothing_lost(const fs::path& archive, const fs::path& out,
                                    const Fixture& fixture) {
        auto file = platform::File::open_read(archive);
        ASSERT_TRUE(file);
        auto reader = formats::ZipReader::open(std::move(*file));
        ASSERT_TRUE(reader) << reader.error().to_string();
        const auto content_of = [&](std::string_view name) -> std::optional<std::string> {
            const auto index = reader->find(name);
            if (!index) return std::nullopt;
            auto member = reader->open_member(*index);
            if (!member) return std::nullopt;
            std::string content;
            std::array<std::uint8_t, 65536> buffer{};
            for (;;) {
                const auto n = (*member)->read(buffer);
                if (!n) return std::nullopt;
                if (*n == 0) return content;
                content.append(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*n));
            }
        };
        EXPECT_EQ(content_of("appended/NEW.txt"), std::string(1400, 'x'));
        for (const auto& [name, content] : fixture.tree.files) {
            const bool extracted = fs::exists(out / name) && read_file(out / name) == content;
            EXPECT_TRUE(extracted || content_of(name) == content) << name << " was lost";
        }
    }

    using Journal = engine::Journal;
    TempDir m_dir{fast_temp_base()};
};

TEST_F(ReclaimCli, PrintsTheOutcomeLikeStandardExtraction) {
    const Fixture fixture = mixed_fixture();
    write_zip(m_dir / "a.zip", fixture.plan);
    write_zip(m_dir / "b.zip", fixture.plan);
    const std::uint64_t original = fs::file_size(m_dir / "a.zip");

    std::string standard;
    ASSERT_EQ(
        run_cli({cli(), "extract", (m_dir / "a.zip").string(), (m_dir / "std").string()}, standard),
        0)
        << standard;
    std::string reclaimed;
    ASSERT_EQ(run_cli(reclaim_arguments(m_dir / "b.zip", m_dir / "rec"), reclaimed), 0)
        << reclaimed;
    EXPECT_EQ(read_tree(m_dir / "rec"), fixture.tree);
    EXPECT_EQ(read_tree(m_dir / "rec"), read_tree(m_dir / "std"));

    const std::regex standard_line("Extracted 4 files \\(8\\.7 KB\\) into " +
                                   literal(m_dir / "std") + " \\([0-9]+\\.[0-9]s\\)\n");
    EXPECT_TRUE(std::regex_match(standard, standard_line)) << standard;
    const std::uint64_t reduced = original - 22 - fixture.plan.comment.size();
    ASSERT_GT(reduced, 1023u);
    const std::regex reclaim_line("Extracted 4 files \\(8\\.7 KB\\) into " +
                                  literal(m_dir / "rec") + "; archive reduced by [0-9.]+ KB" +
                                  " \\([0-9]+\\.[0-9]s\\)\n");
    EXPECT_TRUE(std::regex_match(reclaimed, reclaim_line)) << reclaimed;

    // The JSON form carries the whole outcome.
    write_zip(m_dir / "c.zip", fixture.plan);
    std::string json;
    ASSERT_EQ(run_cli({cli(), "extract", "--reclaim", "--json", (m_dir / "c.zip").string(),
                       (m_dir / "json").string()},
                      json),
              0);
    EXPECT_EQ(json, "{\"schema\":1,\"status\":\"completed\",\"destination\":" + json_text(m_dir / "json") +
                        ",\"created_archive\":null,\"files\":4,\"bytes\":8905,"
                        "\"archive_size\":45,\"reclaimed\":" +
                        std::to_string(original - 45) + "}\n");
}

TEST_F(ReclaimCli, CtrlCStopsAtTheNextSafePointAndTheNextRunResumes) {
#ifdef _WIN32
    GTEST_SKIP() << "no Ctrl+C can be sent to another process's console here; "
                    "tests/windows/interrupt_under_wine.py sends it from outside";
#endif
    const Fixture fixture = many_fixture(50, 256 * 1024);
    const fs::path archive = m_dir / "many.zip";
    const fs::path out = m_dir / "out";
    write_zip(archive, fixture.plan);
    const Bytes original = read_bytes(archive);

    Child child(reclaim_arguments(archive, out), m_dir.path());
    // Once the journal exists the run is under way and its signal handler installed.
    while (!fs::exists(engine::journal_path_for(archive)) && child.running())
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    child.send(SIGINT);
    const ChildExit exit = child.wait();
    const std::string output = exit.out + exit.err;
    ASSERT_EQ(exit.code, 130) << output;
    EXPECT_NE(output.find("Stopped after extracting "), std::string::npos) << output;
    EXPECT_NE(output.find(". Run the same command again to resume ("), std::string::npos) << output;

    // A clean stop: at a checkpoint, no partial output.
    const Journal journal = journal_of(archive);
    EXPECT_FALSE(journal.active);
    EXPECT_FALSE(journal.transaction);
    expect_recoverable(archive, original, fixture.emptied());
    for (const zip_layout::RawEntry& pending : journal.pending) {
        if (!pending.is_dir) {
            EXPECT_FALSE(fs::exists(out / pending.name)) << pending.name;
        }
    }

    std::string resumed;
    ASSERT_EQ(run_cli(reclaim_arguments(archive, out), resumed), 0) << resumed;
    EXPECT_EQ(read_tree(out), fixture.tree);
    EXPECT_EQ(read_bytes(archive), fixture.emptied());
    EXPECT_FALSE(fs::exists(engine::journal_path_for(archive)));
}

// What a user met: another program adds a member in place while a run goes on. With a
// lease (which the kernel grants the archive's owner here) the other program's open
// waits, the run stops at its next checkpoint and the member is added after it; a run
// that was already done leaves the member in the emptied archive. Either way nothing is
// lost, and a stopped run's resume refuses the changed archive.
TEST_F(ReclaimCli, AnotherProgramAddingAMemberDuringARunLosesNothing) {
    if (!have_program("python3")) GTEST_SKIP() << "python3 is not installed";
    Fixture fixture;
    for (int i = 0; i < 20; ++i) {
        const std::string content = noise(1 << 20, static_cast<std::uint32_t>(i));
        fixture.file(stored_member("part" + std::to_string(i) + ".bin", content), content);
    }
    // On a disk, where every member's flushes take a while.
    const TempDir disk;
    const fs::path archive = disk / "a.zip";
    const fs::path out = disk / "out";
    write_zip(archive, fixture.plan);

    Child child(reclaim_arguments(archive, out), disk.path());
    while (!fs::exists(engine::journal_path_for(archive)) && child.running())
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    const std::string append =
        "import sys, zipfile; zipfile.ZipFile(sys.argv[1], 'a').writestr('appended/NEW.txt', "
        "b'x' * 1400)";
    ASSERT_EQ(run_command("python3 -c " + shell_quote(append) + " " + shell_quote(archive.string()))
                  .status,
              0);
    const ChildExit exit = child.wait();
    const std::string output = exit.out + exit.err;
    std::printf("[ reclaim  ] quarn-cli %s\n",
                exit.code == 0 ? "had finished before the other program opened the archive"
                               : "stopped for the other program");
    if (exit.code != 0) {
        EXPECT_EQ(exit.code, 1);
        // The archive leads the chain: the error says which file it concerns.
        EXPECT_EQ(output, archive.string() + ": " + std::string(engine::kArchiveWanted) + "\n");
    }

    // Every member is complete in the destination or readable in the archive, and so is
    // the member the other program added.
    expect_nothing_lost(archive, out, fixture);
    if (exit.code != 0) {
        std::string resumed;
        EXPECT_EQ(run_cli(reclaim_arguments(archive, out), resumed), 1);
        EXPECT_EQ(resumed, archive.string() + ": " + std::string(engine::kArchiveChanged) + "\n");
    }
}

TEST_F(ReclaimCli, KilledAtRandomMomentsAndResumedEndsIdentical) {
    const Fixture fixture = many_fixture(50, 256 * 1024);
    const Bytes original = fixture.bytes();

    // How long an uninterrupted run takes here, so the kills spread over a run.
    write_file(m_dir / "timing.zip", original);
    const auto start = Clock::now();
    std::string output;
    ASSERT_EQ(run_cli(reclaim_arguments(m_dir / "timing.zip", m_dir / "timing"), output), 0)
        << output;
    const auto duration =
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
    ASSERT_EQ(read_tree(m_dir / "timing"), fixture.tree);

    std::mt19937 random(20240611);
    std::uniform_int_distribution<std::int64_t> delay(0, duration.count());
    constexpr int kTrials = 20;
    int interrupted = 0;
    for (int trial = 0; trial < kTrials; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        const fs::path dir = m_dir / ("trial-" + std::to_string(trial));
        fs::create_directory(dir);
        const fs::path archive = dir / "many.zip";
        write_file(archive, original);
        {
            Child child(reclaim_arguments(archive, dir / "out"), dir);
            std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
            child.send(SIGKILL);
            child.wait();
        }
        if (fs::exists(engine::journal_path_for(archive))) ++interrupted;
        expect_recoverable(archive, original, fixture.emptied());
        resume_with_cli(archive, dir / "out");
        EXPECT_EQ(read_tree(dir / "out"), fixture.tree);
        EXPECT_EQ(read_bytes(archive), fixture.emptied());
        EXPECT_FALSE(fs::exists(engine::journal_path_for(archive)));
        if (HasFailure()) return;
        fs::remove_all(dir);
    }
    std::printf("[ reclaim  ] %d kill trials over a %.0f ms run, %d left a journal to resume\n",
                kTrials, static_cast<double>(duration.count()) / 1000.0, interrupted);
}

}  // namespace
}  // namespace quarn
