#include "support/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <stdexcept>

namespace quarn::testing {
namespace {

int status_of(int raw) {
    if (WIFEXITED(raw)) return WEXITSTATUS(raw);
    if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
    return -1;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& arguments,
                           const std::filesystem::path& output) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) throw std::runtime_error("cannot create " + output.string());
    m_pid = ::fork();
    if (m_pid == 0) {
        ::dup2(out, STDOUT_FILENO);
        ::dup2(out, STDERR_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out);
    if (m_pid < 0) throw std::runtime_error("fork failed");
}

ChildProcess::~ChildProcess() {
    if (!m_done) {
        signal(SIGKILL);
        wait();
    }
}

void ChildProcess::signal(int signal_number) const {
    if (!m_done) ::kill(m_pid, signal_number);
}

bool ChildProcess::finished() {
    if (m_done) return true;
    int raw = 0;
    if (::waitpid(m_pid, &raw, WNOHANG) != m_pid) return false;
    m_status = status_of(raw);
    m_done = true;
    return true;
}

int ChildProcess::wait() {
    if (m_done) return m_status;
    int raw = 0;
    pid_t reaped;
    do {
        reaped = ::waitpid(m_pid, &raw, 0);
    } while (reaped < 0 && errno == EINTR);
    m_status = reaped == m_pid ? status_of(raw) : -1;
    m_done = true;
    return m_status;
}

}  // namespace quarn::testing
