// The durable-state model itself: each hard case of the strict rules, with raw system
// calls through the mount, and the state a power loss leaves after each step.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <optional>

#include "power_loss/power_loss_fixture.hpp"

namespace quarn::testing {
namespace {

// Relative path -> content, "<dir>" for a folder.
using Listing = std::map<std::string, std::string>;

// Keys are paths relative to `root` with forward slashes, so a file inside a folder appears as
// "g/h" beside the folder's own "g" entry. An empty root gives an empty map, which the tests write
// as {}.
Listing listing_of(const fs::path& root) {
    Listing out;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        const std::string name = item.path().lexically_relative(root).generic_string();
        out[name] = item.is_directory() ? "<dir>" : read_file(item.path());
    }
    return out;
}

// The caller owns the returned descriptor and must close it. The mode 0644 counts only when
// `flags` holds O_CREAT. Failure throws, so a step cannot carry on with a bad descriptor.
int open_or_die(const fs::path& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("open " + path.string() + ": " + std::strerror(errno));
    return fd;
}

// Writes at an absolute offset and neither truncates nor flushes: "FOX" put at 0 over "foxtrot"
// gives "FOXtrot". A short write counts as a failure.
void put(int fd, std::string_view text, off_t at = 0) {
    if (::pwrite(fd, text.data(), text.size(), at) != static_cast<ssize_t>(text.size()))
        throw std::runtime_error("pwrite failed");
}

void sync_file(int fd) {
    if (::fsync(fd) != 0) throw std::runtime_error("fsync failed");
}

// A folder's names are flushed by fsync on a descriptor of the folder itself; O_DIRECTORY makes
// the open fail if the path is anything else.
void sync_folder(const fs::path& folder) {
    const int fd = open_or_die(folder, O_RDONLY | O_DIRECTORY);
    sync_file(fd);
    ::close(fd);
}

class DurableModel : public PowerLossTest {
protected:
    // Runs `step`s one by one after recording starts; after each, the durable state
    // (materialised at the operation count reached) must equal the expected listing.
    struct Step {
        const char* what;
        std::function<void()> run;
        // What a power loss right after this step would leave, which often differs from what the
        // live mount shows at that moment.
        Listing durable;
    };
    // Steps share one mount and one recording, so each expected listing covers everything done so
    // far. Files a test writes before calling this belong to the starting state and count as
    // durable from the first step.
    void play(const std::vector<Step>& steps) {
        model().start_recording();
        for (const Step& step : steps) {
            SCOPED_TRACE(step.what);
            step.run();
            const DurableHistory history = model().history();
            const fs::path folder = scratch("state");
            materialise(history, history.count(), folder);
            EXPECT_EQ(listing_of(folder), step.durable);
        }
    }
    fs::path at(std::string_view name) const { return mount() / name; }
};

TEST_F(DurableModel, DataAtFileFlushNamesAtFolderFlush) {
    // Declared outside the steps because the lambdas capture it by reference and later ones flush
    // and close what the first one opened.
    int fd = -1;
    play({
        {"create and write", [&] { fd = open_or_die(at("a"), O_RDWR | O_CREAT | O_EXCL);
                                   put(fd, "alpha"); },
         {}},
        {"fsync the file: data durable, name not", [&] { sync_file(fd); }, {}},
        {"fsync the folder: the name too", [&] { sync_folder(mount()); }, {{"a", "alpha"}}},
        {"overwrite without a flush", [&] { put(fd, "ALPHA-2"); }, {{"a", "alpha"}}},
        {"fsync", [&] { sync_file(fd); ::close(fd); }, {{"a", "ALPHA-2"}}},
    });
}

// The reverse order of the test above: the folder flush saves the name alone, so the file exists
// with length 0 until its own fsync brings the five bytes.
TEST_F(DurableModel, ANameFlushedBeforeItsDataShowsAnEmptyFile) {
    int fd = -1;
    play({
        {"create, write, fsync the folder only",
         [&] { fd = open_or_die(at("b"), O_RDWR | O_CREAT | O_EXCL); put(fd, "bravo");
               sync_folder(mount()); },
         {{"b", ""}}},
        {"then fsync the file", [&] { sync_file(fd); ::close(fd); }, {{"b", "bravo"}}},
    });
}

// Flushing the temporary saves its data but not its name, so journal.tmp is in no expected
// listing. Until the folder flush, the durable name still leads to the old content.
TEST_F(DurableModel, RenameOverAnExistingNameIsDurableAtTheFolderFlush) {
    write_file(at("journal"), "old");
    int fd = -1;
    play({
        {"temporary written and flushed",
         [&] { fd = open_or_die(at("journal.tmp"), O_RDWR | O_CREAT | O_EXCL); put(fd, "new");
               sync_file(fd); ::close(fd); },
         {{"journal", "old"}}},
        {"renamed over the journal", [&] { fs::rename(at("journal.tmp"), at("journal")); },
         {{"journal", "old"}}},
        {"folder flushed", [&] { sync_folder(mount()); }, {{"journal", "new"}}},
    });
}

// Durable content belongs to the file, not to its name. The folder flush moves the name from c to
// d, but the file behind it was last durable as "v1", and closing it flushes nothing.
TEST_F(DurableModel, AFileRenamedBeforeItsDataWasFlushedKeepsItsDurableContent) {
    write_file(at("c"), "v1");
    play({
        {"rewritten, renamed, folder flushed, data never",
         [&] { const int fd = open_or_die(at("c"), O_RDWR); put(fd, "v2-longer"); ::close(fd);
               fs::rename(at("c"), at("d")); sync_folder(mount()); },
         {{"d", "v1"}}},
    });
}

TEST_F(DurableModel, TruncationIsDurableAtTheFileFlush) {
    write_file(at("e"), "hello world");
    int fd = -1;
    play({
        {"ftruncate", [&] { fd = open_or_die(at("e"), O_RDWR);
                            // A failed ASSERT leaves only this lambda; `play` still goes on to
                            // compare the durable state.
                            ASSERT_EQ(::ftruncate(fd, 5), 0); },
         {{"e", "hello world"}}},
        {"fsync", [&] { sync_file(fd); ::close(fd); }, {{"e", "hello"}}},
        {"O_TRUNC open, not flushed",
         [&] { ::close(open_or_die(at("e"), O_WRONLY | O_TRUNC)); }, {{"e", "hello"}}},
    });
}

// Removing the name changes only the live folder at first. The durable folder still leads to the
// file, so data flushed through the open handle shows up under the old name.
TEST_F(DurableModel, AnUnlinkedOpenFileStaysUntilTheFolderFlush) {
    write_file(at("f"), "foxtrot");
    int fd = -1;
    play({
        {"unlinked while open, then flushed through the handle",
         [&] { fd = open_or_die(at("f"), O_RDWR); fs::remove(at("f")); put(fd, "FOX");
               sync_file(fd); },
         {{"f", "FOXtrot"}}},
        {"folder flushed", [&] { sync_folder(mount()); ::close(fd); }, {}},
    });
}

// Flushing g saves the name h inside it, yet nothing can reach g until the mount's root is
// flushed; then both appear together. The later root flush does not save i, whose name lives in g.
TEST_F(DurableModel, ANewFolderNeedsItsParentFlushedAndHoldsOnlyWhatItFlushed) {
    play({
        {"folder, file flushed, folder flushed; parent not",
         [&] { fs::create_directory(at("g"));
               const int fd = open_or_die(at("g/h"), O_RDWR | O_CREAT | O_EXCL); put(fd, "hotel");
               sync_file(fd); ::close(fd); sync_folder(at("g")); },
         {}},
        {"parent flushed", [&] { sync_folder(mount()); }, {{"g", "<dir>"}, {"g/h", "hotel"}}},
        {"second file, parent flushed again but not the folder",
         [&] { write_file(at("g/i"), "india"); sync_folder(mount()); },
         {{"g", "<dir>"}, {"g/h", "hotel"}}},
    });
}

TEST_F(DurableModel, ExclusiveCreationOfAnExistingNameFailsAndChangesNothing) {
    write_file(at("j"), "juliet");
    play({
        {"O_EXCL on an existing name",
         [&] { EXPECT_EQ(::open(at("j").c_str(), O_RDWR | O_CREAT | O_EXCL, 0644), -1);
               // errno has to be checked straight after the open, before another call can
               // overwrite it.
               EXPECT_EQ(errno, EEXIST); },
         {{"j", "juliet"}}},
    });
}

// After a power loss the same files have the same identity (device and inode) and
// their flushed modification time, as a program that recorded them expects.
TEST_F(DurableModel, APowerLossKeepsIdentitiesAndFlushedTimes) {
    model().start_recording();
    const int fd = open_or_die(at("k"), O_RDWR | O_CREAT | O_EXCL);
    put(fd, "kilo");
    sync_file(fd);
    // Taken after the fsync, so the recorded modification time is the flushed one that must
    // survive.
    struct stat before {};
    ASSERT_EQ(::fstat(fd, &before), 0);
    ::close(fd);
    sync_folder(mount());
    write_file(at("later"), "not flushed");
    const DurableHistory history = model().history();

    // This sets the mount itself back to the durable state, where `materialise` fills a separate
    // folder, so inode and device can be compared with those seen before.
    model().power_loss(history, history.count());
    struct stat after {};
    ASSERT_EQ(::stat(at("k").c_str(), &after), 0);
    EXPECT_EQ(after.st_dev, before.st_dev);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    // "later" is gone because its name was never flushed to the folder.
    EXPECT_EQ(listing_of(mount()), (Listing{{"k", "kilo"}}));

    // Back to before the file existed: it is gone, and a new file is a new inode.
    model().power_loss(history, 0);
    EXPECT_EQ(listing_of(mount()), Listing{});
    write_file(at("k"), "new");
    struct stat fresh {};
    ASSERT_EQ(::stat(at("k").c_str(), &fresh), 0);
    // The number must not be reused, or a program that recorded the lost file's identity would
    // take the new file for it.
    EXPECT_NE(fresh.st_ino, before.st_ino);
}

}  // namespace
}  // namespace quarn::testing
