/*
 * Exercises file handles, path operations and fault injection against real files, with each test
 * working in a temporary directory of its own. Failures are checked by their system text, by the
 * operation and path they carry, and by what is left on disk. The fault hook and the free-space
 * cap keep their state between calls, so a test that sets them has to clear them before it ends,
 * or later operations would fail or report a capped figure. Expected system messages come from
 * system_text instead of being spelled out in the tests.
 */
#include "platform/file.hpp"

#ifdef _WIN32
#include <process.h>
#else
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include "platform/fault.hpp"
#include "platform/filesystem.hpp"
#include "support/system_texts.hpp"
#include "support/temp_dir.hpp"

namespace quarn::platform {
namespace {

using quarn::testing::kNoSymlinks;
using quarn::testing::make_symlink;
using quarn::testing::read_file;
using quarn::testing::TempDir;
using quarn::testing::write_file;

// A view without a copy: the text must outlive the span. String literals do, and their terminating
// null is not included.
std::span<const std::uint8_t> bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(File, CreateNewNeverOpensAnExistingItem) {
    TempDir dir;
    write_file(dir / "taken", "keep me");
    const auto file = File::create_new(dir / "taken");
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().to_string(),
              quarn::testing::system_text(quarn::testing::SystemText::FileExists));
    EXPECT_EQ(read_file(dir / "taken"), "keep me");

    // A dangling link is refused too, and its target is not created.
    if (!make_symlink(dir / "target", dir / "link")) GTEST_SKIP() << kNoSymlinks;
    // Creation must not follow the link; the failed metadata call on the target shows that nothing
    // was made at its far end.
    EXPECT_FALSE(File::create_new(dir / "link"));
    EXPECT_FALSE(metadata(dir / "target"));
}

TEST(File, PositionedIoAndIndependentDuplicatePositions) {
    TempDir dir;
    File file = File::create_new(dir / "f").value();
    ASSERT_TRUE(file.write(bytes("hello world")));
    // A positioned write leaves the handle's own position alone: it stays at 11 after "hello
    // world", as checked below, while the text becomes "Jello world".
    ASSERT_TRUE(file.write_at(0, bytes("J")));
    // A bare POSIX dup() shares one offset between both descriptors. Here the copy seeks to 6 and
    // reads five bytes up to 11, and neither step may move the original.
    File copy = file.duplicate().value();
    copy.seek(6);
    std::array<std::uint8_t, 5> buffer{};
    EXPECT_EQ(copy.read(buffer).value(), 5u);
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), "world");
    EXPECT_EQ(file.position(), 11u);
    EXPECT_EQ(file.size().value(), 11u);
    // Cutting to five bytes leaves "Jello", which also proves that the write at offset 0 reached
    // the file.
    ASSERT_TRUE(file.set_length(5));
    ASSERT_TRUE(file.flush());
    file.close();
    copy.close();
    EXPECT_EQ(read_file(dir / "f"), "Jello");
}

TEST(File, ExclusiveOpenExcludesOtherHoldersBothWays) {
    TempDir dir;
    write_file(dir / "a.zip", "x");
    {
        // The inner scope closes the reader before the exclusive open below, which would otherwise
        // be refused as well.
        const File reader = File::open_read(dir / "a.zip").value();
        EXPECT_FALSE(File::open_exclusive(dir / "a.zip"));
    }
    const File owner = File::open_exclusive(dir / "a.zip").value();
    EXPECT_FALSE(File::open_read(dir / "a.zip"));
    // A duplicate shares the lock instead of fighting it.
    EXPECT_TRUE(owner.duplicate());
}

TEST(File, InfoReportsIdentityLinksAndTime) {
    TempDir dir;
    write_file(dir / "a", "abc");
    const File file = File::open_read(dir / "a").value();
    const FileInfo info = file.info().value();
    EXPECT_EQ(info.size, 3u);
    EXPECT_EQ(info.links, 1u);
    EXPECT_GT(info.mtime_ns, 0);
    std::filesystem::create_hard_link(dir / "a", dir / "b");
    // info() asks the system again, so the open handle sees the new link, while the earlier copy
    // in info still says 1.
    EXPECT_EQ(file.info()->links, 2u);
    // A hard link is a second name for the same file, so identity must match whichever name is
    // used.
    EXPECT_EQ(metadata(dir / "b")->identity, info.identity);
}

#ifndef _WIN32
// POSIX only: on Windows the volume serial number and FILE_BASIC_INFO.ChangeTime come
// from the system directly, and share mode 0 keeps other writers out of a reclaim run.

// The volume is the file system's own identifier, which it keeps when it is mounted
// again under another device number; the device number only where it has none.
TEST(File, IdentityNamesTheFileSystemNotTheDevice) {
    TempDir dir;
    write_file(dir / "a", "abc");
    const File file = File::open_read(dir / "a").value();
    struct statfs fs {};
    struct stat st {};
    ASSERT_EQ(::statfs((dir / "a").c_str(), &fs), 0);
    ASSERT_EQ(::stat((dir / "a").c_str(), &st), 0);
    // The halves are signed in the system's structure. Going through uint32_t first keeps a
    // negative low half from filling the upper 32 bits with ones when it is widened.
    const auto low = static_cast<std::uint32_t>(fs.f_fsid.__val[0]);
    const auto high = static_cast<std::uint32_t>(fs.f_fsid.__val[1]);
    // The second word is the upper half: low 2 and high 1 give 4,294,967,298. Only when both are
    // zero does the device number stand in.
    const std::uint64_t expected = low == 0 && high == 0 ? static_cast<std::uint64_t>(st.st_dev)
                                                         : (std::uint64_t{high} << 32) | low;
    EXPECT_EQ(file.info()->identity, (FileIdentity{expected, st.st_ino}));
    // Handle, followed path and unfollowed path must agree, or the same file would look like
    // different ones depending on how it was asked about.
    EXPECT_EQ(metadata(dir / "a")->identity, file.info()->identity);
    EXPECT_EQ(link_metadata(dir / "a")->identity, file.info()->identity);
}

// A writer can put the last-write time back; the change time still moves.
TEST(File, ChangeTimeMovesWhenTheLastWriteTimeIsPutBack) {
    TempDir dir;
    write_file(dir / "a", "abc");
    File file = File::open_exclusive(dir / "a").value();
    const FileInfo before = file.info().value();
    EXPECT_GT(before.ctime_ns, 0);
    // One byte is overwritten in place, so the size stays 3 and cannot give the change away.
    ASSERT_TRUE(file.write_at(0, bytes("x")));
    // The first entry is the access time, left as it is. The second splits nanoseconds into
    // seconds and remainder: 1'700'000'000'000'000'005 becomes 1'700'000'000 and 5.
    const timespec times[2] = {{0, UTIME_OMIT},
                               {before.mtime_ns / 1'000'000'000, before.mtime_ns % 1'000'000'000}};
    ASSERT_EQ(::futimens(file.native_handle(), times), 0);
    const FileInfo after = file.info().value();
    EXPECT_EQ(after.mtime_ns, before.mtime_ns);
    EXPECT_EQ(after.size, before.size);
    // futimens can set the last-write time but not the change time, so this is the one field of
    // the three compared that reveals the write.
    EXPECT_NE(after.ctime_ns, before.ctime_ns);
}
#endif

TEST(File, OpeningSomethingThatIsNotAFileFails) {
    TempDir dir;
    // On POSIX a plain open() for reading succeeds on a directory, so the refusal cannot be left
    // to that call.
    EXPECT_EQ(File::open_read(dir.path()).error().to_string(),
              quarn::testing::system_text(quarn::testing::SystemText::IsADirectory));
    const auto missing = File::open_read(dir / "missing");
    EXPECT_TRUE(missing.error().is_not_found());
    EXPECT_EQ(missing.error().to_string(),
              quarn::testing::system_text(quarn::testing::SystemText::FileNotFound));
}

TEST(FaultHook, FailsExactlyTheNthMutatingOperation) {
    TempDir dir;
    // create, write, flush, rename: four mutating operations.
    const auto run = [&](int tag) -> Status {
        // A run that fails after creating its file leaves it behind. A name per tag keeps that
        // leftover from making the next create_new fail for the wrong reason.
        const Path tmp = dir / ("t" + std::to_string(tag));
        File file = TRY(File::create_new(tmp));
        TRY(file.write(bytes("data")));
        TRY(file.flush());
        file.close();
        return replace_file(tmp, dir / "final");
    };
    // Counting without failing anything establishes the four operations that bound the loop below.
    fault::count_only();
    ASSERT_TRUE(run(0));
    EXPECT_EQ(fault::count(), 4u);
    for (std::uint64_t n = 1; n <= 4; ++n) {
        // Arming restarts the count. With n = 3, create and write pass, the flush fails, TRY
        // returns, and the rename is never tried, so the count stays at 3.
        fault::arm(n);
        const Status status = run(static_cast<int>(n));
        EXPECT_FALSE(status) << "operation " << n;
        EXPECT_EQ(fault::count(), n) << "the job stops at the failed operation";
    }
    // FailFrom goes on failing once it has begun: armed at 2, the first call passes and both the
    // second and the third are refused.
    fault::arm(2, fault::Mode::FailFrom);
    EXPECT_TRUE(fault::allow_mutation());
    EXPECT_FALSE(fault::allow_mutation());
    EXPECT_FALSE(fault::allow_mutation());
    fault::disarm();
    EXPECT_TRUE(run(9));
}

TEST(Filesystem, LinkMetadataSeesTheLinkItself) {
    TempDir dir;
    ASSERT_TRUE(make_folders(dir / "real"));
    if (!make_symlink(dir / "real", dir / "alias")) GTEST_SKIP() << kNoSymlinks;
    // link_metadata describes the link, metadata the folder it leads to; code that must not follow
    // links depends on the difference.
    EXPECT_TRUE(link_metadata(dir / "alias")->is_link());
    EXPECT_TRUE(metadata(dir / "alias")->is_directory());
}

TEST(Filesystem, CreateDirectoriesMakesAncestorsAndAcceptsExisting) {
    TempDir dir;
    ASSERT_TRUE(make_folders(dir / "a/b/c"));
    // Repeating the call must succeed, so callers need not check first whether the folder is
    // there.
    ASSERT_TRUE(make_folders(dir / "a/b/c"));
    EXPECT_TRUE(metadata(dir / "a/b/c")->is_directory());
    write_file(dir / "file", "");
    EXPECT_EQ(make_folders(dir / "file/sub").error().to_string(),
              quarn::testing::system_text(quarn::testing::SystemText::NotADirectory));
}

TEST(Filesystem, ListReplaceRemoveAndFreeSpace) {
    TempDir dir;
    write_file(dir / "one", "1");
    write_file(dir / "two", "2");
    auto names = list_directory(dir.path()).value();
    // Listing order is up to the file system, so the names are sorted before comparing.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"one", "two"}));
    ASSERT_TRUE(replace_file(dir / "one", dir / "two"));
    EXPECT_EQ(read_file(dir / "two"), "1");
    ASSERT_TRUE(remove_file(dir / "two"));
    // An empty listing also shows that the replacement moved "one" away instead of copying it.
    EXPECT_TRUE(list_directory(dir.path())->empty());
    EXPECT_GT(free_space(dir.path()).value(), 0u);
    EXPECT_FALSE(free_space(dir / "missing"));
}

TEST(Filesystem, FlushFolderIsAMutationAndFreeSpaceCanBeCapped) {
    TempDir dir;
    fault::count_only();
    EXPECT_TRUE(flush_folder(dir.path()));
    // Counting as one mutation is what lets arm(1) below fail this very call.
    EXPECT_EQ(fault::count(), 1u);
    fault::arm(1);
    EXPECT_EQ(flush_folder(dir.path()).error().to_string(),
              quarn::testing::system_text(quarn::testing::SystemText::InjectedFault));
    // Disarmed first, so that the next failure comes from the system and not from the hook.
    fault::disarm();
    EXPECT_EQ(flush_folder(dir / "missing").error().to_string(),
              quarn::testing::system_text(quarn::testing::SystemText::FileNotFound));

    fault::cap_free_space(12'345);
    EXPECT_EQ(free_space(dir.path()).value(), 12'345u);
    // The largest possible cap limits nothing, which gives later tests the real figure back.
    fault::cap_free_space(UINT64_MAX);
    EXPECT_GT(free_space(dir.path()).value(), 12'345u);
}

TEST(Filesystem, SystemErrorsNameTheirOperationAndPathButKeepTheSystemText) {
    TempDir dir;
    write_file(dir / "file", "x");
    const Path missing = dir / "missing";
    struct Case {
        const char* what;
        Status result;
        FileOperation operation;
        Path path;
        std::string text;
    };
    // The calls return different Result types; this reduces them to one Status the table can hold,
    // keeping the error with its subject. A value, if there is one, is discarded.
    const auto status = [](auto result) -> Status {
        if (!result) return fail(result.error());
        return {};
    };
    using quarn::testing::system_text;
    using quarn::testing::SystemText;
    const std::string not_found = system_text(SystemText::FileNotFound);
    // Windows makes the missing parts of a path from the top, so it is the file in the
    // way that the system refuses as a folder there.
#ifdef _WIN32
    const Path in_the_way = dir / "file";
#else
    // Here the error names the folder that could not be made, not the file blocking it.
    const Path in_the_way = dir / "file" / "sub";
#endif
    // The calls run while the array is being filled, before the loop starts. Each is expected to
    // fail, so none disturbs the files the next one relies on.
    const Case cases[] = {
        {"open", status(File::open_read(missing)), FileOperation::Open, missing, not_found},
        {"create", status(File::create_new(dir / "file")), FileOperation::Create, dir / "file",
         system_text(SystemText::FileExists)},
        {"metadata", status(metadata(missing)), FileOperation::ReadMetadata, missing, not_found},
        {"folder", make_folders(dir / "file" / "sub"), FileOperation::MakeFolder, in_the_way,
         system_text(SystemText::NotADirectory)},
        {"list", status(list_directory(missing)), FileOperation::ListFolder, missing,
         system_text(SystemText::PathNotFound)},
        {"delete", remove_file(missing), FileOperation::Delete, missing, not_found},
        {"rename", replace_file(missing, dir / "file"), FileOperation::Rename, missing, not_found},
        {"free space", status(free_space(missing)), FileOperation::FreeSpace, missing, not_found},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // error() is meaningful only on a failure, and subject() may be null, so both are asserted
        // before they are used.
        ASSERT_FALSE(c.result);
        EXPECT_EQ(c.result.error().to_string(), c.text);
        ASSERT_NE(c.result.error().subject(), nullptr);
        EXPECT_EQ(c.result.error().subject()->operation, c.operation);
        EXPECT_EQ(c.result.error().subject()->path, c.path);
    }

    // A handle's errors name the path it was opened with, duplicates included.
    File file = File::open_read(dir / "file").value();
    File copy = file.duplicate().value();
    // Two sources of failure are compared: the hook refuses the first write, and after disarming
    // the system refuses the second on a read-only handle. Both must carry the same operation and
    // path.
    fault::arm(1);
    const Status written = file.write_at(0, bytes("y"));
    fault::disarm();
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().subject()->operation, FileOperation::Write);
    EXPECT_EQ(written.error().subject()->path, dir / "file");
    const Status through_copy = copy.write_at(0, bytes("y"));
    ASSERT_FALSE(through_copy);  // opened for reading only
    EXPECT_EQ(through_copy.error().subject()->operation, FileOperation::Write);
    EXPECT_EQ(through_copy.error().subject()->path, dir / "file");
}

TEST(Filesystem, AbsolutePathFoldsLexically) {
#ifdef _WIN32
    // The system's full path name: "/" becomes "\\", no trailing separator but at a root.
    EXPECT_EQ(absolute_path(L"C:\\work\\a\\..\\b.zip").value(), Path(L"C:\\work\\b.zip"));
    EXPECT_EQ(absolute_path(L"C:/work/a/").value(), Path(L"C:\\work\\a"));
    EXPECT_EQ(absolute_path(L"C:\\").value(), Path(L"C:\\"));
    EXPECT_EQ(process_id(), static_cast<std::uint64_t>(::_getpid()));
#else
    // ".." is resolved in the text alone: "a" need not exist, and if it were a link its target
    // would not matter.
    EXPECT_EQ(absolute_path("/work/a/../b.zip").value(), Path("/work/b.zip"));
    EXPECT_EQ(process_id(), static_cast<std::uint64_t>(::getpid()));
#endif
    EXPECT_TRUE(absolute_path("x").value().is_absolute());
    // A floor that also checks the unit: 1.6 billion seconds in nanoseconds. A clock returning
    // milliseconds would fall far below it.
    EXPECT_GT(system_time_ns(), 1'600'000'000'000'000'000u);
}

// A file held without sharing (the archive under reclaim) cannot be opened again, not
// even for reading, until it is closed; a duplicate of the handle shares the hold.
TEST(File, NoSharingKeepsEveryOtherOpenOut) {
    TempDir dir;
    write_file(dir / "archive.zip", "PK");
    {
        File held = File::open_exclusive(dir / "archive.zip").value();
        const auto reader = File::open_read(dir / "archive.zip");
        ASSERT_FALSE(reader);
        EXPECT_EQ(reader.error().to_string(),
                  quarn::testing::system_text(quarn::testing::SystemText::SharingViolation));
        EXPECT_FALSE(File::open_exclusive(dir / "archive.zip"));
        // Metadata stays readable: the engine reads the archive's size while it holds it.
        EXPECT_EQ(metadata(dir / "archive.zip").value().size, 2u);
        File copy = held.duplicate().value();
        std::uint8_t byte = 0;
        // Offset 1 of "PK" is 'K'; reading through the copy works although a fresh open is
        // refused.
        EXPECT_EQ(copy.read_at(1, {&byte, 1}).value(), 1u);
        EXPECT_EQ(byte, 'K');
    }
    // Leaving the scope closed both the handle and its duplicate, so the hold is gone and an
    // ordinary open succeeds.
    EXPECT_TRUE(File::open_read(dir / "archive.zip"));
}

}  // namespace
}  // namespace quarn::platform
