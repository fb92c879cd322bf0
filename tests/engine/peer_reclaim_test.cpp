// Reclaiming archives written by other tools: Info-ZIP zip (to a file, and to a pipe,
// which gives every member a data descriptor), 7-Zip, Python's zipfile with forced
// ZIP64 records, and a directory listed in reverse order. The outputs must equal what
// unzip extracts from the same archive, and after every single commit the shortened
// archive must pass unzip's own test with exactly the members not yet extracted.
#include <gtest/gtest.h>

#include "engine/reclaim_fixtures.hpp"

namespace quarn::engine {
namespace {

using namespace quarn::testing;

// argv[1] is the output; every member gets ZIP64 records.
constexpr const char* kPythonWriter = R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:
    z.comment = b'python comment'
    z.writestr('dir/', b'')
    for name, data, method in [('dir/small.txt', b'small\n', zipfile.ZIP_STORED),
                               ('big.txt', b'line of text %d\n' * 4000, zipfile.ZIP_DEFLATED),
                               ('empty.txt', b'', zipfile.ZIP_DEFLATED),
                               ('last.bin', bytes(range(256)) * 40, zipfile.ZIP_STORED)]:
        info = zipfile.ZipInfo(name, (2020, 1, 2, 3, 4, 6))
        info.compress_type = method
        with z.open(info, 'w', force_zip64=True) as f:
            f.write(data)
)";

struct Peer {
    std::string name;
    std::string command;       // run in the source folder; writes ../made.zip
    bool descriptors = false;  // every file member carries a data descriptor
};

class PeerReclaim : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"zip", "unzip", "7z", "python3"})
            if (!have_program(tool)) GTEST_SKIP() << tool << " is not installed";
        const fs::path src = m_dir / "src";
        fs::create_directories(src / "d" / "e");
        fs::create_directories(src / "empty-folder");
        write_file(src / "a.txt", "hello\n");
        write_file(src / "d" / "b.txt", "world\n");
        write_file(src / "d" / "e" / "c.bin", noise(70'000, 9));
        write_file(src / "empty.txt", "");
        write_file(src / "big.txt", text_block(20'000, "row"));
        write_file(m_dir / "writer.py", kPythonWriter);
    }

    fs::path make(const Peer& peer) {
        const fs::path made = m_dir / "made.zip";
        fs::remove(made);
        const auto result = run_command("cd " + shell_quote((m_dir / "src").string()) + " && (" +
                                        peer.command + ") >/dev/null 2>&1");
        EXPECT_EQ(result.status, 0) << peer.command;
        return made;
    }

    // What unzip extracts from the archive.
    Tree unzipped(const fs::path& archive) {
        const fs::path ref = m_dir / "unzipped";
        fs::remove_all(ref);
        const auto result = run_command("unzip -q " + shell_quote(archive.string()) + " -d " +
                                        shell_quote(ref.string()) + " 2>&1");
        EXPECT_EQ(result.status, 0) << result.output;
        return read_tree(ref);
    }

    // Reclaims a copy of `made` in one run.
    void reclaim_whole(const fs::path& made, const Tree& expected) {
        const fs::path archive = m_dir / "whole.zip";
        const fs::path out = m_dir / "whole-out";
        fs::remove_all(out);
        fs::copy_file(made, archive, fs::copy_options::overwrite_existing);
        const auto layout = layout_of(archive);
        ASSERT_TRUE(layout) << layout.error().to_string();
        EXPECT_EQ(outcome_text(reclaim(archive, out)), "outcome completed");
        EXPECT_EQ(read_tree(out), expected);
        EXPECT_EQ(fs::file_size(archive), 22 + layout->comment.size());
    }

    // Reclaims a copy of `made` one commit per run; unzip tests the archive in between.
    void reclaim_stepwise(const fs::path& made, const Tree& expected) {
        const fs::path archive = m_dir / "steps.zip";
        const fs::path out = m_dir / "steps-out";
        fs::remove_all(out);
        fs::copy_file(made, archive, fs::copy_options::overwrite_existing);
        const auto layout = layout_of(archive);
        ASSERT_TRUE(layout) << layout.error().to_string();
        std::vector<std::string> names;
        for (const zip_layout::RawEntry& entry : layout->entries)
            names.push_back(entry.name);

        std::size_t runs = 0;
        for (;;) {
            ++runs;
            std::atomic<bool> cancel{false};
            const auto outcome = reclaim(
                archive, out,
                [&](const ProgressUpdate& u) {
                    if (u.stage == engine::Stage::Commit) cancel = true;
                },
                cancel);
            ASSERT_TRUE(outcome) << outcome.error().to_string();
            if (outcome->status == engine::JobStatus::Completed) break;
            ASSERT_EQ(outcome->status, engine::JobStatus::Cancelled);
            names.pop_back();
            const auto test = run_command("unzip -t " + shell_quote(archive.string()) + " 2>&1");
            EXPECT_EQ(test.status, 0) << test.output;
            std::string listed;
            for (const std::string& name : names)
                listed += name + "\n";
            EXPECT_EQ(run_command("unzip -Z1 " + shell_quote(archive.string())).output, listed);
            ASSERT_LE(runs, layout->entries.size());
        }
        EXPECT_EQ(runs, layout->entries.size());
        EXPECT_EQ(read_tree(out), expected);
        EXPECT_EQ(fs::file_size(archive), 22 + layout->comment.size());
        EXPECT_FALSE(fs::exists(journal_path_for(archive)));
    }

    TempDir m_dir{fast_temp_base()};
};

TEST_F(PeerReclaim, OutputsEqualUnzipsAndEveryStepLeavesAnArchiveUnzipAccepts) {
    const std::vector<Peer> peers = {
        {"info-zip", "printf 'peer comment\\n' | zip -q -r -z ../made.zip ."},
        {"info-zip to a pipe", "zip -q -r - . | cat > ../made.zip", true},
        {"7z", "7z a -tzip -bd ../made.zip ."},
        {"7z stored", "7z a -tzip -mx=0 -bd ../made.zip ."},
        {"python zipfile, forced ZIP64", "python3 ../writer.py ../made.zip"},
    };
    for (const Peer& peer : peers) {
        SCOPED_TRACE(peer.name);
        const fs::path made = make(peer);
        const Tree expected = unzipped(made);
        ASSERT_GE(expected.files.size(), 4u);
        const auto layout = layout_of(made);
        ASSERT_TRUE(layout) << layout.error().to_string();
        for (const zip_layout::RawEntry& entry : layout->entries) {
            if (!entry.is_dir) {
                EXPECT_EQ((entry.flags & 8) != 0, peer.descriptors) << entry.name;
            }
        }
        reclaim_whole(made, expected);
        reclaim_stepwise(made, expected);
        if (HasFatalFailure()) return;
    }
}

// Info-ZIP zip on Linux writes UTF-8 names without flag bit 11; the outputs carry the
// names unzip gives them, and the journal's names agree with the listing's.
TEST_F(PeerReclaim, InfoZipUtf8NamesWithoutTheFlag) {
    const fs::path src = m_dir / "src";
    write_file(src / "\u00dcbersicht.txt", "\u00fcber\n");
    fs::create_directories(src / "\u65e5\u672c\u8a9e");
    write_file(src / "\u65e5\u672c\u8a9e" / "\u00e9t\u00e9.txt", noise(5000, 3));
    const fs::path made = make({"info-zip utf-8", "LC_ALL=C.UTF-8 zip -q -r ../made.zip ."});
    const Tree expected = unzipped(made);
    ASSERT_EQ(expected.files.count("\u00dcbersicht.txt"), 1u);
    ASSERT_EQ(expected.files.count("\u65e5\u672c\u8a9e/\u00e9t\u00e9.txt"), 1u);
    const auto layout = layout_of(made);
    ASSERT_TRUE(layout) << layout.error().to_string();
    for (const zip_layout::RawEntry& entry : layout->entries)
        EXPECT_EQ(entry.flags & 0x0800, 0) << entry.name;
    reclaim_whole(made, expected);
    reclaim_stepwise(made, expected);
}

TEST_F(PeerReclaim, ADirectoryListedInReverseOrder) {
    Fixture fixture = mixed_fixture();
    for (std::size_t i = fixture.plan.members.size(); i-- > 0;)
        fixture.plan.central_order.push_back(i);
    const fs::path made = m_dir / "made.zip";
    write_zip(made, fixture.plan);
    const Tree expected = unzipped(made);
    ASSERT_EQ(expected, fixture.tree);
    reclaim_whole(made, expected);
    reclaim_stepwise(made, expected);
}

}  // namespace
}  // namespace quarn::engine
