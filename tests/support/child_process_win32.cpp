// Child processes on Windows: CreateProcessW with standard handles redirected to files;
// SIGKILL is TerminateProcess. Uses the platform layer's Windows header, the one place
// that includes <windows.h>.
#include <stdexcept>

#include "platform/win32.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace quarn::testing {
namespace {

using platform::win32::to_wide;

// One argument quoted the way CommandLineToArgvW and the C runtime read it back.
std::wstring quote(const std::wstring& argument) {
    // Backslashes are literal unless a quote follows them, so a plain path passes unchanged. An
    // empty argument needs its quotes, or it would vanish from the command line.
    if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos)
        return argument;
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote are doubled and one more escapes the quote itself: one
        // backslash and a quote become three backslashes and a quote. Before another character
        // they are copied as they are.
        if (c == L'"')
            out.append(backslashes * 2 + 1, L'\\');
        else
            out.append(backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    // The closing quote comes next, so trailing backslashes are doubled to keep them from escaping
    // it.
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

HANDLE inheritable(const std::wstring& path, DWORD access, DWORD disposition) {
    // TRUE makes the handle inheritable. The child gets it because CreateProcessW is also told to
    // inherit handles.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    return ::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                         disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

Child::Child(const std::vector<std::string>& argv, const std::filesystem::path& capture_dir)
    : m_out(capture_dir / "child.stdout"), m_err(capture_dir / "child.stderr") {
    std::wstring program = to_wide(argv.at(0));
    // CreateProcessW adds no default extension to an application name passed separately, so "tool"
    // must become "tool.exe" here.
    if (std::filesystem::path(program).extension().empty()) program += L".exe";
    std::wstring command_line = quote(program);
    for (std::size_t i = 1; i < argv.size(); ++i)
        command_line += L" " + quote(to_wide(argv[i]));

    platform::win32::Handle in(inheritable(L"NUL", GENERIC_READ, OPEN_EXISTING));
    platform::win32::Handle out(inheritable(m_out.wstring(), GENERIC_WRITE, CREATE_ALWAYS));
    platform::win32::Handle err(inheritable(m_err.wstring(), GENERIC_WRITE, CREATE_ALWAYS));
    if (!in || !out || !err) throw std::runtime_error("cannot open the capture files");
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in.get();
    startup.hStdOutput = out.get();
    startup.hStdError = err.get();
    PROCESS_INFORMATION process{};
    // CreateProcessW may write to the command line buffer, hence data() on a string that is not
    // const.
    if (!::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                          nullptr, &startup, &process))
        throw std::runtime_error("cannot start " + argv[0]);
    ::CloseHandle(process.hThread);
    m_process = process.hProcess;
    m_pid = static_cast<int>(process.dwProcessId);
}

Child::~Child() {
    // wait() clears the handle, so this kills and reaps just a child that was never waited for.
    if (m_process != nullptr) {
        ::TerminateProcess(m_process, 128 + SIGKILL);
        ::WaitForSingleObject(m_process, INFINITE);
        ::CloseHandle(m_process);
    }
}

void Child::send(int signal) const {
    // Only a hard kill exists for another process; the test that wants another signal
    // skips on Windows.
    if (signal == SIGKILL && m_process != nullptr) {
        // TerminateProcess sets the exit code to 137 (128 + 9), which a program could also return
        // by itself. The flag lets wait() report signal 9 and leave the code at -1.
        const_cast<Child*>(this)->m_killed = true;
        ::TerminateProcess(m_process, 128 + SIGKILL);
    }
}

bool Child::running() const {
    // A timeout of zero polls: WAIT_TIMEOUT means the process has not ended yet.
    return m_process != nullptr && ::WaitForSingleObject(m_process, 0) == WAIT_TIMEOUT;
}

ChildExit Child::wait() {
    ChildExit result;
    ::WaitForSingleObject(m_process, INFINITE);
    DWORD code = 0;
    ::GetExitCodeProcess(m_process, &code);
    ::CloseHandle(m_process);
    m_process = nullptr;
    m_pid = -1;
    if (m_killed)
        result.signal = SIGKILL;
    else
        result.code = static_cast<int>(code);
    // The files are read after the process has ended, so its output is complete.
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
