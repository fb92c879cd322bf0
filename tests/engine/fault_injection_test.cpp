// Fault injection across standard extraction, ZIP creation and the journal writer: a
// clean run counts the job's mutating file-system operations (create, write, flush,
// set length, rename, delete, make folder), then the job runs once more for every N
// with the N-th of them failing. Whatever N, the job must report the failure, and the
// end state must be the promised one: no partial file of ours left, every file that
// is there complete, the previous journal intact, no existing file touched.
#include <gtest/gtest.h>

#include "engine/hostile_fixtures.hpp"
#include "engine/journal.hpp"
#include "engine/journal_fixtures.hpp"
#include "engine/operations.hpp"
#include "platform/fault.hpp"
#include "platform/filesystem.hpp"
#include "support/system_texts.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_builder.hpp"

namespace quarn::engine {
namespace {

namespace fs = std::filesystem;
namespace fault = platform::fault;
using namespace quarn::testing;

// What the hook makes an operation fail with (EIO; ERROR_IO_DEVICE on Windows).
const std::string kInjected =
    quarn::testing::system_text(quarn::testing::SystemText::InjectedFault);

// Disarms the hook whatever happens in the test body.
struct FaultScope {
    ~FaultScope() { fault::disarm(); }
};

// Content that spans several 1 MiB chunks, so a file takes several writes.
std::string large_content() {
    std::string text;
    for (int i = 0; text.size() < 2'500'000; ++i)
        text += "line " + std::to_string(i) + " of a file that takes several chunks\n";
    return text;
}

// What an archive holds, by normalised name; a folder maps to nullopt.
using Contents = std::map<std::string, std::optional<std::string>>;

Contents sample_contents() {
    return {{"docs", std::nullopt}, {"docs/a.txt", "alpha"},        {"docs/deep/b.txt", "bravo"},
            {"empty.txt", ""},      {"large.txt", large_content()}, {"z.txt", "zulu"}};
}

// Runs `job` counting, then once per N with the N-th operation failing; `reset` puts
// the sandbox back before each run, `check` judges each failed run.
template <typename Reset, typename Job, typename Check>
std::uint64_t for_every_fault(Reset reset, Job job, Check check) {
    FaultScope scope;
    reset();
    fault::count_only();
    job();
    const std::uint64_t total = fault::count();
    fault::disarm();
    EXPECT_GT(total, 0u);
    for (std::uint64_t n = 1; n <= total; ++n) {
        SCOPED_TRACE("operation " + std::to_string(n) + " of " + std::to_string(total));
        reset();
        fault::arm(n);
        auto result = job();
        const std::uint64_t seen = fault::count();
        fault::disarm();
        EXPECT_GE(seen, n) << "the job stopped before the failing operation";
        check(n, result);
    }
    return total;
}

class FaultInjection : public ::testing::Test {
protected:
    // Every item under `destination` is either the unrelated file that was there
    // before, a folder, or a complete member: nothing partial, nothing unknown.
    void expect_only_complete_members(const Contents& contents) {
        for (const auto& item : fs::recursive_directory_iterator(destination)) {
            const std::string name = item.path().lexically_relative(destination).generic_string();
            if (name == "unrelated.txt") continue;
            if (item.is_directory()) continue;
            const auto member = contents.find(name);
            ASSERT_NE(member, contents.end()) << "unknown item " << name;
            ASSERT_TRUE(member->second.has_value()) << name << " should be a folder";
            EXPECT_EQ(read_file(item.path()), *member->second) << "partial file " << name;
        }
    }

    void reset_destination() {
        fs::remove_all(destination);
        fs::create_directory(destination);
        // A file the job must neither touch nor mind.
        write_file(destination / "unrelated.txt", "user data");
        const auto time = fs::file_time_type(std::chrono::seconds(1'600'000'000));
        fs::last_write_time(destination / "unrelated.txt", time);
        unrelated_time = platform::metadata(destination / "unrelated.txt").value().mtime_ns;
    }
    std::int64_t unrelated_time = 0;

    void check_extraction(const fs::path& archive, const Contents& contents) {
        const Bytes archive_bytes = read_bytes(archive);
        const TreeSnapshot outside_before = snapshot(outside);
        const CancelFlag cancel{false};
        auto job = [&] {
            return extract_archive(archive.string(), destination.string(), false, {}, cancel);
        };
        const std::uint64_t total = for_every_fault(
            [&] { reset_destination(); }, job,
            [&](std::uint64_t, const Result<JobOutcome>& result) {
                ASSERT_FALSE(result.has_value()) << "a failed operation was reported as success";
                EXPECT_EQ(result.error().to_string(), kInjected);
                expect_only_complete_members(contents);
                EXPECT_EQ(read_file(destination / "unrelated.txt"), "user data");
                EXPECT_EQ(platform::metadata(destination / "unrelated.txt").value().mtime_ns,
                          unrelated_time);
                EXPECT_EQ(read_bytes(archive), archive_bytes);
                EXPECT_EQ(changes(outside_before, snapshot(outside)), std::vector<std::string>{});
            });
        // Every folder, every file's creation, writes and flush: well over one per member.
        EXPECT_GT(total, contents.size());
        // And with nothing failing, the whole archive arrives.
        reset_destination();
        ASSERT_TRUE(job().has_value());
        expect_only_complete_members(contents);
        for (const auto& [name, content] : contents)
            EXPECT_TRUE(fs::exists(destination / name)) << name;
    }

    TempDir temp;
    const fs::path outside = temp / "outside";
    const fs::path destination = temp / "dest";

    void SetUp() override {
        fs::create_directory(outside);
        write_file(outside / "other.txt", "not ours");
    }
};

TEST_F(FaultInjection, ZipExtractionLeavesOnlyCompleteFilesWhateverOperationFails) {
    ZipPlan plan;
    for (const auto& [name, content] : sample_contents()) {
        if (!content)
            plan.members.push_back(directory_member(name + "/"));
        else if (content->size() > 100)
            plan.members.push_back(deflated_member(name, *content));
        else
            plan.members.push_back(stored_member(name, *content));
    }
    const fs::path archive = outside / "sample.zip";
    write_zip(archive, plan);
    check_extraction(archive, sample_contents());
}

TEST_F(FaultInjection, TarGzExtractionLeavesOnlyCompleteFilesWhateverOperationFails) {
    Bytes tar;
    for (const auto& [name, content] : sample_contents())
        append(tar, content ? tar_entry(name, *content) : tar_entry(name + "/", "", '5'));
    append(tar, tar_end());
    const fs::path archive = outside / "sample.tgz";
    write_file(archive, gzip(tar));
    check_extraction(archive, sample_contents());
}

TEST_F(FaultInjection, IntegrityTestWritesNothing) {
    ZipPlan plan;
    plan.members = {stored_member("a.txt", "alpha"), deflated_member("b.txt", large_content())};
    write_zip(outside / "sample.zip", plan);
    FaultScope scope;
    const CancelFlag cancel{false};
    fault::count_only();
    ASSERT_TRUE(test_archive((outside / "sample.zip").string(), {}, cancel).has_value());
    EXPECT_EQ(fault::count(), 0u);
}

TEST_F(FaultInjection, ZipCreationLeavesNoPartialArchiveWhateverOperationFails) {
    const fs::path sources = temp / "sources";
    fs::create_directories(sources / "sub" / "deeper");
    write_file(sources / "a.txt", "alpha");
    write_file(sources / "large.txt", large_content());
    write_file(sources / "empty.txt", "");
    write_file(sources / "sub" / "deeper" / "b.txt", "bravo");
    const TreeSnapshot sources_before = snapshot(sources);
    const TreeSnapshot outside_before = snapshot(outside);
    const fs::path created = temp / "new" / "folder" / "archive.zip";
    const CancelFlag cancel{false};
    auto job = [&] { return create_zip({sources.string()}, created.string(), {}, cancel); };

    for_every_fault(
        [&] { fs::remove_all(temp / "new"); }, job,
        [&](std::uint64_t, const Result<JobOutcome>& result) {
            ASSERT_FALSE(result.has_value()) << "a failed operation was reported as success";
            // Making the folder and creating the file fail as they are; anything later
            // while writing fails inside the job's context.
            const std::string text = result.error().to_string();
            EXPECT_TRUE(text == kInjected ||
                        text == "ZIP creation failed: " + std::string(kInjected))
                << text;
            EXPECT_FALSE(fs::exists(created)) << "a partial archive was left behind";
            if (fs::exists(temp / "new")) {  // folders may stay; nothing else may appear
                for (const auto& item : fs::recursive_directory_iterator(temp / "new"))
                    EXPECT_TRUE(item.is_directory()) << item.path();
            }
            EXPECT_EQ(changes(sources_before, snapshot(sources)), std::vector<std::string>{});
            EXPECT_EQ(changes(outside_before, snapshot(outside)), std::vector<std::string>{});
        });

    fs::remove_all(temp / "new");
    ASSERT_TRUE(job().has_value());
    EXPECT_TRUE(fs::is_regular_file(created));
}

// The journal path holds the previous complete journal until the new one has replaced
// it in one rename; a failure anywhere before leaves no temporary file behind, and the
// same writer can write again afterwards.
TEST_F(FaultInjection, JournalWriterKeepsThePreviousJournalWhateverOperationFails) {
    const Path journal_path = journal_path_for(temp / "archive.zip");
    const Journal previous = sample_journal(temp.path());
    Journal next = previous;
    next.active = Active{"b.bin", std::nullopt};
    ASSERT_TRUE(write_journal(journal_path, previous).has_value());

    for (const fault::Mode mode : {fault::Mode::FailOne, fault::Mode::FailFrom}) {
        SCOPED_TRACE(mode == fault::Mode::FailOne ? "one failure" : "every operation from N on");
        JournalWriter writer(journal_path);
        FaultScope scope;
        fault::count_only();
        ASSERT_TRUE(writer.write(previous).has_value());
        const std::uint64_t total = fault::count();
        fault::disarm();
        // Create, write, flush, rename.
        EXPECT_GE(total, 4u);
        for (std::uint64_t n = 1; n <= total; ++n) {
            SCOPED_TRACE("operation " + std::to_string(n) + " of " + std::to_string(total));
            fault::arm(n, mode);
            const Status written = writer.write(next);
            fault::disarm();
            ASSERT_FALSE(written.has_value());
            const auto read = read_journal(journal_path);
            ASSERT_TRUE(read.has_value()) << read.error().to_string();
            EXPECT_EQ(*read, previous);
            for (const auto& item : fs::directory_iterator(temp.path())) {
                const std::string name = item.path().filename().string();
                if (item.is_directory() || item.path() == journal_path) continue;
                // Only a process that could not even delete (one that "died" at N)
                // leaves its temporary file; the journal itself is intact either way.
                EXPECT_EQ(mode, fault::Mode::FailFrom) << "temporary file left: " << name;
                EXPECT_TRUE(name.ends_with(".tmp")) << name;
                fs::remove(item.path());
            }
            // The same writer recovers: its kept buffer holds no trace of the failure.
            ASSERT_TRUE(writer.write(next).has_value());
            EXPECT_EQ(read_journal(journal_path).value(), next);
            ASSERT_TRUE(writer.write(previous).has_value());
        }
    }
}

}  // namespace
}  // namespace quarn::engine
