// Reclaim on real file systems, mounted from image files through loop devices: a
// journal that still knows its archive when the file system comes back under another
// device number (a USB disk in another port, disks numbered differently after the reboot
// that follows a power loss), and a disk too full for the journal that must be written
// beside the next output. Needs root, loop devices and mkfs.ext4; each test says why it
// skips where they are missing.
#ifdef _WIN32
#include <gtest/gtest.h>

TEST(MountedVolume, NeedsLoopDevices) {
    GTEST_SKIP() << "loop devices, mount and mkfs.ext4 are Linux facilities";
}
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "engine/opening.hpp"
#include "engine/reclaim_fixtures.hpp"
#include "platform/fault.hpp"

namespace quarn::engine {
namespace {

namespace fault = platform::fault;
using namespace quarn::testing;

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

// An ext4 image with no reserved blocks, attached to loop devices and mounted on demand.
class Ext4Image {
public:
    // Empty when the machine cannot do it; `why` then says what is missing.
    static std::unique_ptr<Ext4Image> make(const fs::path& folder, int megabytes,
                                           std::string& why) {
        if (::geteuid() != 0) {
            why = "mounting a file-system image needs root";
            return nullptr;
        }
        for (const char* program : {"losetup", "mkfs.ext4", "mount", "umount"}) {
            if (!have_program(program)) {
                why = std::string(program) + " is not installed";
                return nullptr;
            }
        }
        auto image = std::unique_ptr<Ext4Image>(new Ext4Image(folder));
        fs::create_directories(image->m_mount_point);
        write_file(image->m_image, "");
        fs::resize_file(image->m_image, static_cast<std::uintmax_t>(megabytes) << 20);
        if (run_command("mkfs.ext4 -q -F -m 0 " + shell_quote(image->m_image.string()) + " 2>&1")
                .status != 0) {
            why = "mkfs.ext4 failed";
            return nullptr;
        }
        if (!image->attach_and_mount()) {
            why = "no loop device could be attached and mounted here";
            return nullptr;
        }
        return image;
    }

    ~Ext4Image() {
        unmount();
        for (const std::string& device : m_devices)
            run_command("losetup -d " + device + " 2>&1");
    }
    Ext4Image(const Ext4Image&) = delete;
    Ext4Image& operator=(const Ext4Image&) = delete;

    const fs::path& root() const { return m_mount_point; }

    // Mounts the file system again through a loop device it has not used yet: the device
    // it was on stays attached meanwhile, so the kernel must pick another one.
    bool remount_under_another_device() {
        if (!unmount()) return false;
        return attach_and_mount();
    }

private:
    explicit Ext4Image(const fs::path& folder)
        : m_image(folder / "ext4.img"), m_mount_point(folder / "mnt") {}

    bool attach_and_mount() {
        const CommandResult attached =
            run_command("losetup -f --show " + shell_quote(m_image.string()) + " 2>/dev/null");
        const std::string device = trimmed(attached.output);
        if (attached.status != 0 || device.empty()) return false;
        m_devices.push_back(device);
        m_mounted =
            run_command("mount " + device + " " + shell_quote(m_mount_point.string()) + " 2>&1")
                .status == 0;
        return m_mounted;
    }

    bool unmount() {
        if (!m_mounted) return true;
        m_mounted =
            run_command("umount " + shell_quote(m_mount_point.string()) + " 2>&1").status != 0;
        return !m_mounted;
    }

    fs::path m_image;
    fs::path m_mount_point;
    std::vector<std::string> m_devices;
    bool m_mounted = false;
};

std::uint64_t device_of(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) throw std::runtime_error("cannot stat " + path.string());
    return static_cast<std::uint64_t>(st.st_dev);
}

std::uint64_t free_bytes(const fs::path& path) {
    struct statvfs vfs {};
    if (::statvfs(path.c_str(), &vfs) != 0) throw std::runtime_error("statvfs failed");
    return static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
}

class MountedVolume : public ::testing::Test {
protected:
    void TearDown() override { fault::cap_free_space(UINT64_MAX); }

    // A run stopped after `commits` members, as a crash or Stop would leave it.
    static void stop_after(std::uint64_t commits, const fs::path& archive,
                           const fs::path& destination) {
        std::atomic<bool> cancel{false};
        const auto outcome = reclaim(
            archive, destination,
            [&](const ProgressUpdate& u) {
                if (u.stage == engine::Stage::Commit && u.current == commits) cancel = true;
            },
            cancel);
        ASSERT_EQ(outcome_text(outcome), "outcome cancelled");
    }

    TempDir m_dir;  // on a disk: the image must not live in memory twice
};

TEST_F(MountedVolume, AJournalKnowsItsArchiveWhenTheFileSystemComesBackUnderAnotherDevice) {
    std::string why;
    const auto image = Ext4Image::make(m_dir.path(), 16, why);
    if (!image) GTEST_SKIP() << why;
    const Fixture fixture = mixed_fixture();
    const fs::path archive = image->root() / "archive.zip";
    const fs::path out = image->root() / "out";
    write_zip(archive, fixture.plan);
    stop_after(2, archive, out);
    const Identity recorded = journal_of(archive).source_identity;
    const std::uint64_t first_device = device_of(archive);

    ASSERT_TRUE(image->remount_under_another_device());
    ASSERT_NE(device_of(archive), first_device) << "the kernel reused the device";
    EXPECT_EQ(path_identity(archive).value(), recorded);

    const auto summary = open_archive(archive.string());
    ASSERT_TRUE(summary) << summary.error().to_string();
    EXPECT_TRUE(summary->recovery_pending);
    EXPECT_EQ(outcome_text(reclaim(archive, out)), "outcome completed");
    EXPECT_EQ(read_tree(out), fixture.tree);
    EXPECT_EQ(read_bytes(archive), fixture.emptied());
}

// Two thousand small members pending once made a journal of several hundred kilobytes;
// the archive's own directory now lists them, and the journal stays small. On a real
// volume with room for the 4 MiB member but not its margin, the run must stop before it
// writes anything, with the free-space message, rather than fail on the device; with
// the room, the member goes out.
TEST_F(MountedVolume, ANearlyFullDiskStopsBeforeTheNextFileWhenTheJournalWouldNotFit) {
    std::string why;
    const auto image = Ext4Image::make(m_dir.path(), 64, why);
    if (!image) GTEST_SKIP() << why;
    Fixture fixture;
    for (int i = 0; i < 2000; ++i)
        fixture.file(stored_member("small/" + std::to_string(i) + ".txt", "x"), "x");
    const std::string big = noise(4 << 20, 9);
    fixture.file(stored_member("big.bin", big), big);
    const fs::path archive = image->root() / "archive.zip";
    const fs::path out = image->root() / "out";
    write_zip(archive, fixture.plan);
    const Bytes original = read_bytes(archive);

    // The journal this archive gets, measured by a run elsewhere that stops at the
    // free-space check, right after writing it.
    std::uint64_t journal = 0;
    {
        TempDir elsewhere;
        write_zip(elsewhere / "archive.zip", fixture.plan);
        fault::cap_free_space(0);
        (void)reclaim(elsewhere / "archive.zip", elsewhere / "out");
        fault::cap_free_space(UINT64_MAX);
        journal = fs::file_size(journal_path_for(elsewhere / "archive.zip"));
    }
    EXPECT_LT(journal, 4096u);

    const std::uint64_t member_room = big.size() + 65'536;
    const auto fill_to = [&](std::uint64_t wanted_free) {
        const fs::path filler = image->root() / "filler";
        fs::remove(filler);
        const std::uint64_t now = free_bytes(image->root());
        ASSERT_GT(now, wanted_free);
        const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(::posix_fallocate(fd, 0, static_cast<off_t>(now - wanted_free)), 0);
        ::close(fd);
    };
    fill_to(member_room - 32'768);
    EXPECT_EQ(outcome_text(reclaim(archive, out)),
              "Not enough free space for the next complete file (4194304 bytes): big.bin");
    const Journal stopped = journal_of(archive);
    EXPECT_EQ(stopped.done_entries, 0u);
    EXPECT_FALSE(stopped.step);
    EXPECT_FALSE(stopped.transaction);
    EXPECT_FALSE(fs::exists(out / "big.bin"));
    EXPECT_EQ(read_bytes(archive), original);

    // With room for the journals too, the member goes out and the archive shrinks.
    fill_to(member_room + 3 * journal + 32'768);
    stop_after(1, archive, out);
    EXPECT_EQ(read_file(out / "big.bin"), big);
    EXPECT_LT(fs::file_size(archive), original.size() - big.size());

    // Small files take far more of a volume than their bytes: steps of them are planned
    // by the blocks their outputs take, so however far the run gets on a volume with
    // 1 MiB left, it stops with the free-space message, never on the device.
    fill_to(1 << 20);
    const std::string end =
        outcome_text(reclaim(archive, out, {}, never_cancelled(), engine::ReclaimPacing{}));
    EXPECT_TRUE(end == "outcome completed" ||
                end.rfind("Not enough free space for the next complete file", 0) == 0)
        << end;
}

}  // namespace
}  // namespace quarn::engine
#endif  // _WIN32
