// Running a program of this project as a child process: standard input from /dev/null,
// standard output and error captured in files, signals sent by process id. On Windows
// the only signal is SIGKILL (TerminateProcess); tests that interrupt with SIGINT or
// SIGTERM skip there.
#pragma once

#include <csignal>

#include <filesystem>
#include <string>
#include <vector>

#ifndef SIGKILL
#define SIGKILL 9
#endif

namespace quarn::testing {

struct ChildExit {
    int code = -1;    // exit status, or -1 when a signal ended the process
    int signal = 0;   // the signal that ended it, or 0
    std::string out;  // everything written to standard output
    std::string err;  // everything written to standard error
};

class Child {
public:
    // Starts `argv[0]` (a path) with the arguments that follow; output goes to files
    // in `capture_dir`, which must exist.
    Child(const std::vector<std::string>& argv, const std::filesystem::path& capture_dir);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    int pid() const { return m_pid; }
    void send(int signal) const;
    bool running() const;
    // Waits for the end of the process and collects its output.
    ChildExit wait();

private:
    int m_pid = -1;
#ifdef _WIN32
    void* m_process = nullptr;  // the process handle
    bool m_killed = false;
#endif
    std::filesystem::path m_out;
    std::filesystem::path m_err;
};

// Runs a program to its end.
ChildExit run_program(const std::vector<std::string>& argv);

}  // namespace quarn::testing
