/*
 * Starts a program with fork and execv, ties its standard streams to /dev/null and two capture
 * files, and reads those files back once the process has ended. The stored process id ties the
 * methods together: it is positive until the child is reaped, then -1, which tells the destructor
 * that nothing is left to kill.
 */
#include "support/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <stdexcept>

#include "support/temp_dir.hpp"

namespace quarn::testing {

Child::Child(const std::vector<std::string>& argv, const std::filesystem::path& capture_dir)
    : m_out(capture_dir / "child.stdout"), m_err(capture_dir / "child.stderr") {
    // execv takes non-const pointers but leaves the strings alone. They point into argv, which
    // outlives the call.
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    // The capture files exist before the child starts, so a child killed at once still
    // leaves (empty) output to read.
    const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int out = ::open(m_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int err = ::open(m_err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (in < 0 || out < 0 || err < 0) throw std::runtime_error("cannot open the capture files");
    const int pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // The child: only async-signal-safe calls until exec.
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        // Default dispositions, whatever the test runner set.
        ::signal(SIGINT, SIG_DFL);
        ::signal(SIGTERM, SIG_DFL);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(in);
    ::close(out);
    ::close(err);
    m_pid = pid;
}

Child::~Child() {
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
}

void Child::send(int signal) const {
    ::kill(m_pid, signal);
}

// WNOWAIT leaves an ended child unreaped, so a later wait() still gets its status. si_pid stays 0
// while the child has not ended.
bool Child::running() const {
    siginfo_t info{};
    return m_pid > 0 &&
           ::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == 0;
}

ChildExit Child::wait() {
    ChildExit result;
    int status = 0;
    // A signal handled by the test process can interrupt the wait, so EINTR means try again.
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    // The system may give a reaped id to another process, so the destructor must not signal it.
    m_pid = -1;
    if (WIFEXITED(status)) result.code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    result.out = read_file(m_out);
    result.err = read_file(m_err);
    return result;
}

ChildExit run_program(const std::vector<std::string>& argv) {
    const TempDir capture;
    Child child(argv, capture.path());
    return child.wait();
}

}  // namespace quarn::testing
