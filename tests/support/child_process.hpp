// A program started as a child process that a test can signal, kill and wait for.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace quarn::testing {

class ChildProcess {
public:
    // Starts `arguments[0]` with the arguments; its standard output and error go to
    // `output` (created or truncated).
    ChildProcess(const std::vector<std::string>& arguments, const std::filesystem::path& output);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    void signal(int signal_number) const;
    // Whether the child has ended (it is then reaped and wait() returns at once).
    bool finished();
    // The exit status, or 128 + the signal number when a signal ended it.
    int wait();

private:
    int m_pid = -1;
    int m_status = -1;
    bool m_done = false;
};

}  // namespace quarn::testing
