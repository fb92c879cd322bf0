// Another program writing the archive while a reclaim run holds it. The run's own lock
// is advisory on this system, so other programs can write anyway: a second process
// appends to the archive, overwrites one byte of it (once putting its last-write time
// back), or cuts its last byte, at every mutating step of a run in turn. Whatever the
// moment, every member must afterwards be complete in the destination or still intact in
// the archive, no run may report success after a write that came before its last cut,
// and a resume must refuse the changed archive.
//
// Two ways the run can notice: with a lease the other program's open waits until the
// run has stopped at its next checkpoint; without one (refused through the test hook,
// as for a file of another owner or on a network file system) every checkpoint compares
// the archive's length and times with what the run left. Without a lease, a write that
// lands while the directory is being rewritten cannot be told from the run's own; the
// test proves the members safe at those moments and counts them.
#ifdef _WIN32
#include <gtest/gtest.h>

TEST(ForeignWrites, OnWindowsTheRunHoldsTheArchiveWithSharingZero) {
    GTEST_SKIP() << "on Windows a reclaim run holds its archive with sharing mode 0, so no other "
                    "program can open it to write (the sharing-violation tests prove it); other "
                    "writers are a POSIX concern";
}
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>

#include <gtest/gtest.h>

#include "engine/reclaim_fixtures.hpp"
#include "engine/reclaim_steps.hpp"
#include "platform/fault.hpp"
#include "platform/lease.hpp"

namespace quarn::engine {
namespace {

namespace fault = platform::fault;
using namespace quarn::testing;

enum class Change {
    Append,           // 1,400 bytes after the end, as a ZIP tool adding a member starts
    Overwrite,        // the archive's last byte (a letter of its comment) changed
    HiddenOverwrite,  // the same, with the last-write time put back afterwards
    Truncate,         // the last byte cut off
};

const char* name_of(Change change) {
    switch (change) {
        case Change::Append:
            return "append";
        case Change::Overwrite:
            return "overwrite";
        case Change::HiddenOverwrite:
            return "overwrite, time put back";
        case Change::Truncate:
            return "truncate";
    }
    return "";
}

const std::string& appended_block() {
    static const std::string block(1400, 'x');
    return block;
}

// A second process that changes the archive the way another program would: it opens
// the file (waiting, as any program must, while a lease holds it), changes it and ends.
// The constructor returns once the change is made, or once the open is waiting.
class ForeignWriter {
public:
    ForeignWriter(const fs::path& archive, Change change) {
        int channel[2];
        if (::pipe2(channel, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        const std::string path = archive.string();
        const std::string& block = appended_block();
        m_pid = ::fork();
        if (m_pid < 0) throw std::runtime_error("fork failed");
        if (m_pid == 0) {
            // The child: system calls only, then _exit.
            ::close(channel[0]);
            int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0 && errno == EWOULDBLOCK) {
                // A lease is held: this open has told its holder, and the next one waits.
                (void)!::write(channel[1], "W", 1);
                fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
            }
            if (fd < 0) ::_exit(2);
            struct stat st {};
            if (::fstat(fd, &st) != 0 || st.st_size == 0) ::_exit(3);
            const off_t last = st.st_size - 1;
            char byte = 0;
            bool done = false;
            switch (change) {
                case Change::Append:
                    done = ::pwrite(fd, block.data(), block.size(), st.st_size) ==
                           static_cast<ssize_t>(block.size());
                    break;
                case Change::Overwrite:
                case Change::HiddenOverwrite:
                    done = ::pread(fd, &byte, 1, last) == 1;
                    byte = static_cast<char>(byte ^ 0x20);
                    done = done && ::pwrite(fd, &byte, 1, last) == 1;
                    if (change == Change::HiddenOverwrite) {
                        const timespec times[2] = {st.st_atim, st.st_mtim};
                        done = done && ::futimens(fd, times) == 0;
                    }
                    break;
                case Change::Truncate:
                    done = ::ftruncate(fd, last) == 0;
                    break;
            }
            ::close(fd);
            if (!done) ::_exit(4);
            (void)!::write(channel[1], "D", 1);
            ::_exit(0);
        }
        ::close(channel[1]);
        m_channel = channel[0];
        char first = 0;
        if (::read(m_channel, &first, 1) == 1) m_waited = first == 'W';
    }

    ~ForeignWriter() { finish(); }
    ForeignWriter(const ForeignWriter&) = delete;
    ForeignWriter& operator=(const ForeignWriter&) = delete;

    // Whether the open had to wait for a lease.
    bool waited() const { return m_waited; }

    // Waits for the change to be made; true when it was.
    bool finish() {
        if (m_pid > 0) {
            int status = 0;
            while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
            }
            m_pid = -1;
            m_succeeded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
        if (m_channel >= 0) ::close(m_channel);
        m_channel = -1;
        return m_succeeded;
    }

private:
    int m_pid = -1;
    int m_channel = -1;
    bool m_waited = false;
    bool m_succeeded = false;
};

// Members of each kind, the last one in the file a folder, and a comment, so the last
// byte of the archive is always a letter of the comment and never member data.
Fixture foreign_fixture() {
    Fixture f;
    f.file(stored_member("first.txt", "the first member\n"), "the first member\n");
    f.folder("docs/");
    const std::string notes = text_block(120, "notes");
    f.file(deflated_member("docs/notes.txt", notes), notes);
    const std::string data = noise(5000, 3);
    f.file(stored_member("data.bin", data), data);
    f.folder("zeta/");
    f.plan.comment = to_bytes("foreign write fixture");
    return f;
}

struct Moments {
    std::uint64_t total = 0;                   // mutating operations of a whole run
    std::vector<std::uint64_t> commit_starts;  // first operation of each metadata commit
};

class ForeignWrites : public ::testing::Test {
protected:
    void TearDown() override {
        fault::disarm();
        fault::set_observer({});
        fault::refuse_leases(false);
    }

    // Counts an uninterrupted run. A metadata commit is four operations (write, flush,
    // set length, flush), of which the first and the third change the archive.
    Moments count_run() {
        const fs::path dir = m_root / "count";
        fs::create_directories(dir);
        write_file(dir / "archive.zip", m_original);
        Moments moments;
        std::vector<std::uint64_t> commits;
        std::vector<std::int64_t> ctime_before;  // the archive's change time before each operation
        fault::set_observer([&](std::uint64_t) {
            struct stat st {};
            ::stat((dir / "archive.zip").c_str(), &st);
            ctime_before.push_back(st.st_ctim.tv_sec * 1'000'000'000 + st.st_ctim.tv_nsec);
        });
        fault::count_only();
        const auto outcome =
            reclaim(dir / "archive.zip", dir / "out", [&](const ProgressUpdate& u) {
                if (u.stage == engine::Stage::Commit) commits.push_back(fault::count());
            });
        moments.total = fault::count();
        fault::disarm();
        fault::set_observer({});
        EXPECT_TRUE(outcome) << outcome_text(outcome);
        // Operation k changed the archive when the time seen before it
        // (ctime_before[k - 1]) differs from the time seen after it (ctime_before[k]).
        // A commit starts at a change with none in the three operations before it.
        std::vector<std::uint64_t> changes;
        for (std::uint64_t k = 1; k < ctime_before.size(); ++k)
            if (ctime_before[k] != ctime_before[k - 1]) changes.push_back(k);
        for (std::size_t i = 0; i < changes.size(); ++i)
            if (i == 0 || changes[i] - changes[i - 1] > 3)
                moments.commit_starts.push_back(changes[i]);
        // One commit for each "commit" record, each before its record.
        EXPECT_EQ(moments.commit_starts.size(), commits.size());
        for (std::size_t i = 0; i < commits.size() && i < moments.commit_starts.size(); ++i)
            EXPECT_LT(moments.commit_starts[i], commits[i]);
        fs::remove_all(dir);
        return moments;
    }

    // Whether a change before operation `n` lands between the check right before a
    // metadata commit and the commit's end, where only a lease can keep it out.
    static bool inside_a_commit(const Moments& moments, std::uint64_t n) {
        for (const std::uint64_t start : moments.commit_starts)
            if (n >= start && n < start + 4) return true;
        return false;
    }

    // Each member is complete in the destination, or its bytes are still where they
    // were in the archive; nothing else is in the destination.
    void expect_members_safe(const fs::path& archive, const fs::path& out) {
        const Bytes now = read_bytes(archive);
        const BuiltZip built = build_zip(m_fixture.plan);
        for (std::size_t i = 0; i < m_fixture.plan.members.size(); ++i) {
            const ZipMember& member = m_fixture.plan.members[i];
            const std::string name(member.name.begin(), member.name.end());
            const auto begin = static_cast<std::ptrdiff_t>(built.header_offsets[i]);
            const auto end = static_cast<std::ptrdiff_t>(built.member_ends[i]);
            const bool in_archive = end <= static_cast<std::ptrdiff_t>(now.size()) &&
                                    std::equal(m_original.begin() + begin, m_original.begin() + end,
                                               now.begin() + begin);
            const fs::path output = out / name;
            const bool is_dir = name.back() == '/';
            const bool extracted = is_dir ? fs::is_directory(output)
                                          : fs::is_regular_file(output) &&
                                                read_file(output) == m_fixture.tree.files.at(name);
            EXPECT_TRUE(in_archive || extracted) << name << " is neither in the archive nor out";
        }
        if (!fs::exists(out)) return;
        for (const auto& [name, content] : read_tree(out).files) {
            const auto expected = m_fixture.tree.files.find(name);
            ASSERT_NE(expected, m_fixture.tree.files.end()) << "unknown output " << name;
            EXPECT_EQ(content, expected->second) << "partial output " << name;
        }
    }

    struct Tally {
        std::uint64_t stopped = 0;
        std::uint64_t completed_after_last_cut = 0;
        std::uint64_t inside_a_commit = 0;
    };

    // One run with the change made right before operation `n`.
    void prove(bool leased, Change change, std::uint64_t n, const Moments& moments, Tally& tally) {
        const fs::path dir = m_root / ("point-" + std::to_string(n));
        fs::create_directories(dir);
        const fs::path archive = dir / "archive.zip";
        const fs::path out = dir / "out";
        write_file(archive, m_original);

        std::unique_ptr<ForeignWriter> writer;
        fault::set_observer([&](std::uint64_t seen) {
            if (seen == n) writer = std::make_unique<ForeignWriter>(archive, change);
        });
        fault::count_only();
        const auto outcome = reclaim(archive, out);
        fault::disarm();
        fault::set_observer({});
        ASSERT_TRUE(writer) << "the run ended before operation " << n;
        // With a lease the other program waits for the run to let go; without one, or
        // once the run has let go, its change is made at once.
        EXPECT_EQ(writer->waited(), leased);
        ASSERT_TRUE(writer->finish()) << "the other program could not change the archive";

        expect_members_safe(archive, out);
        const bool journal_kept = fs::exists(journal_path_for(archive));
        const bool after_last_cut = n >= moments.commit_starts.back();
        const bool unguarded = !leased && inside_a_commit(moments, n);
        if (outcome) {
            // Success only when the change came with or after the last cut (the archive
            // was empty by then), or in the moments only a lease can cover.
            EXPECT_TRUE(after_last_cut || unguarded)
                << "the run reported success after another program's write";
            after_last_cut ? ++tally.completed_after_last_cut : ++tally.inside_a_commit;
            fs::remove_all(dir);
            return;
        }
        if (unguarded) {
            // The change was taken for the run's own: the members are safe (above), but
            // what the run reports later depends on the change.
            ++tally.inside_a_commit;
            fs::remove_all(dir);
            return;
        }
        ++tally.stopped;
        EXPECT_EQ(outcome.error().to_string(), leased ? kArchiveWanted : kArchiveChanged);
        if (change == Change::Append) {
            const Bytes now = read_bytes(archive);
            ASSERT_GE(now.size(), appended_block().size());
            EXPECT_EQ(std::string(now.end() - static_cast<std::ptrdiff_t>(appended_block().size()),
                                  now.end()),
                      appended_block())
                << "the appended bytes were cut";
        }
        // A resume compares the archive with the journal's checkpoint (length and
        // last-write time) and refuses it as well; a time put back hides a change from
        // that comparison, which the journal cannot tell. A run stopped before its journal
        // existed has nothing to resume.
        if (journal_kept && change != Change::HiddenOverwrite) {
            const Snapshot before = snapshot(archive, out);
            EXPECT_EQ(outcome_text(reclaim(archive, out)), kArchiveChanged);
            EXPECT_EQ(snapshot(archive, out), before);
        }
        fs::remove_all(dir);
    }

    void prove_every_moment(bool leased) {
        fault::refuse_leases(!leased);
        const Moments moments = count_run();
        ASSERT_GT(moments.total, 30u);
        ASSERT_EQ(moments.commit_starts.size(), m_fixture.plan.members.size());
        for (const Change change :
             {Change::Append, Change::Overwrite, Change::HiddenOverwrite, Change::Truncate}) {
            Tally tally;
            for (std::uint64_t n = 1; n <= moments.total; ++n) {
                SCOPED_TRACE(std::string(name_of(change)) + " before operation " +
                             std::to_string(n) + " of " + std::to_string(moments.total));
                prove(leased, change, n, moments, tally);
                if (HasFailure()) return;
            }
            std::printf(
                "[ foreign  ] %s, %s: %llu moments; %llu runs stopped, %llu completed after "
                "their last cut, %llu with the change inside a commit\n",
                leased ? "lease" : "checks only", name_of(change),
                static_cast<unsigned long long>(moments.total),
                static_cast<unsigned long long>(tally.stopped),
                static_cast<unsigned long long>(tally.completed_after_last_cut),
                static_cast<unsigned long long>(tally.inside_a_commit));
            if (leased) {
                EXPECT_EQ(tally.inside_a_commit, 0u);
            }
        }
    }

    TempDir m_root{fast_temp_base()};
    Fixture m_fixture = foreign_fixture();
    Bytes m_original = m_fixture.bytes();
};

// Whether the kernel grants this process a lease on a file in `folder`.
bool leases_granted_in(const fs::path& folder) {
    write_file(folder / "probe", "x");
    const auto file = platform::File::open_exclusive(folder / "probe");
    const bool granted = file && platform::OpenLease::take(*file).held();
    fs::remove(folder / "probe");
    return granted;
}

TEST_F(ForeignWrites, WithALeaseTheOtherProgramWaitsUntilTheRunHasStopped) {
    if (!leases_granted_in(m_root.path()))
        GTEST_SKIP() << "the kernel grants no lease here (leases disabled, or a file system "
                        "without them)";
    prove_every_moment(true);
}

TEST_F(ForeignWrites, WithoutALeaseEveryCheckpointComparesTheArchive) {
    prove_every_moment(false);
}

}  // namespace
}  // namespace quarn::engine
#endif  // _WIN32
