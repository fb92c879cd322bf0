// Leases: another process's open of a leased file waits, the holder sees it waiting
// (without being ended by the kernel's notice), and releasing lets the open through.
#ifdef _WIN32
#include <gtest/gtest.h>

TEST(OpenLease, NeedsLinuxLeases) {
    GTEST_SKIP() << "file leases (fcntl F_SETLEASE) are a Linux facility; Windows keeps other programs out with sharing mode 0";
}
#else
#include "platform/lease.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>

#include <gtest/gtest.h>

#include "platform/fault.hpp"
#include "support/temp_dir.hpp"

namespace quarn::platform {
namespace {

using quarn::testing::TempDir;
using quarn::testing::write_file;

// A child process that opens `path` for reading: it reports 'W' when a lease makes the
// open wait, then 'O' once it is open.
class Opener {
public:
    explicit Opener(const Path& path) {
        int channel[2];
        if (::pipe2(channel, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        const std::string text = path.string();
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(channel[0]);
            int fd = ::open(text.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0 && errno == EWOULDBLOCK) {
                (void)!::write(channel[1], "W", 1);
                fd = ::open(text.c_str(), O_RDONLY | O_CLOEXEC);
            }
            if (fd >= 0) (void)!::write(channel[1], "O", 1);
            ::_exit(fd >= 0 ? 0 : 1);
        }
        ::close(channel[1]);
        m_channel = channel[0];
    }
    ~Opener() {
        ::close(m_channel);
        ::waitpid(m_pid, nullptr, 0);
    }
    Opener(const Opener&) = delete;
    Opener& operator=(const Opener&) = delete;

    // The next report, or 0 when none comes within `ms` milliseconds.
    char next(int ms) {
        pollfd ready{m_channel, POLLIN, 0};
        char c = 0;
        if (::poll(&ready, 1, ms) == 1 && ::read(m_channel, &c, 1) == 1) return c;
        return 0;
    }

private:
    int m_pid = -1;
    int m_channel = -1;
};

TEST(OpenLease, AnotherOpenWaitsUntilTheHolderLetsGo) {
    TempDir dir;
    write_file(dir / "a.zip", "archive");
    const File file = File::open_exclusive(dir / "a.zip").value();
    OpenLease lease = OpenLease::take(file);
    if (!lease.held()) GTEST_SKIP() << "the kernel grants no lease here";
    EXPECT_FALSE(lease.broken());
    // The handle and its duplicates are the holder's own.
    const File copy = file.duplicate().value();
    EXPECT_FALSE(lease.broken());

    Opener opener(dir / "a.zip");
    ASSERT_EQ(opener.next(5000), 'W');
    EXPECT_TRUE(lease.broken());
    EXPECT_EQ(opener.next(200), 0) << "the open went ahead while the lease was held";
    lease.release();
    EXPECT_FALSE(lease.held());
    EXPECT_FALSE(lease.broken());
    EXPECT_EQ(opener.next(5000), 'O');
}

TEST(OpenLease, RefusedWhileTheFileIsOpenElsewhere) {
    TempDir dir;
    write_file(dir / "a.zip", "archive");
    const File file = File::open_exclusive(dir / "a.zip").value();
    if (!OpenLease::take(file).held()) GTEST_SKIP() << "the kernel grants no lease here";
    // Any other open of the file, in this process too, keeps the lease from being granted.
    const int other = ::open((dir / "a.zip").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    EXPECT_FALSE(OpenLease::take(file).held());
    ::close(other);
    EXPECT_TRUE(OpenLease::take(file).held());

    fault::refuse_leases(true);
    EXPECT_FALSE(OpenLease::take(file).held());
    fault::refuse_leases(false);
}

}  // namespace
}  // namespace quarn::platform
#endif  // _WIN32
