// "Open folder" goes through the desktop's own handler for folders. Each case runs in a
// child process with a private XDG environment (GIO reads it once per process): a fake
// file manager registered for inode/directory records what it was given, or no handler
// is registered at all.
#include "platform/desktop/desktop.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace quarn::platform {
namespace {

namespace fs = std::filesystem;
using quarn::testing::read_file;
using quarn::testing::TempDir;
using quarn::testing::write_file;

// A name with what a URI must escape: spaces, '#', '%', '?', and UTF-8 beyond ASCII.
const char* const awkward_name = "Ordner mit Leerzeichen #1 100% ?/ünïcödé 文件夹";

struct Desktop {
    TempDir root;
    fs::path record = root / "handler-args";

    // Registers a fake file manager whose command line ends with `field` (%f: local
    // paths, %u: URIs); it writes each argument on a line of its own.
    void register_handler(const std::string& field) {
        const fs::path script = root / "fake-file-manager";
        write_file(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record.string() +
                               ".tmp' && mv '" + record.string() + ".tmp' '" +
                               record.string() + "'\n");
        ::chmod(script.c_str(), 0755);
        fs::create_directories(root / "share/applications");
        write_file(root / "share/applications/fake-file-manager.desktop",
                   "[Desktop Entry]\nType=Application\nName=Fake file manager\nExec=" +
                       script.string() + " " + field +
                       "\nMimeType=inode/directory;\nNoDisplay=true\n");
        fs::create_directories(root / "config");
        write_file(root / "config/mimeapps.list",
                   "[Default Applications]\ninode/directory=fake-file-manager.desktop\n");
    }

    // Only this folder's applications and defaults; local files without GVfs.
    std::vector<std::pair<std::string, std::string>> environment() const {
        return {{"XDG_DATA_DIRS", (root / "share").string()},
                {"XDG_DATA_HOME", (root / "data-home").string()},
                {"XDG_CONFIG_HOME", (root / "config").string()},
                {"XDG_CONFIG_DIRS", (root / "etc").string()},
                {"GIO_USE_VFS", "local"}};
    }
};

struct Opened {
    std::string error;       // empty when the handler was started
    bool handler_ran = false;
    bool child_left = false;  // a process of ours left behind (a zombie to reap)
};

// Calls open_in_file_manager in a forked child with the desktop's environment; after a
// start, the child waits for the handler's record and looks for children left behind.
Opened open_in_child(const Desktop& desktop, const fs::path& folder) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return {"pipe failed"};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipe_fds[0]);
        ::unsetenv("XDG_CURRENT_DESKTOP");
        ::unsetenv("GIO_USE_PORTALS");
        for (const auto& [name, value] : desktop.environment())
            ::setenv(name.c_str(), value.c_str(), 1);
        const Status status = open_in_file_manager(folder);
        std::string report = status ? "" : status.error().to_string();
        report += '\n';
        if (status) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!fs::exists(desktop.record) && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            report += fs::exists(desktop.record) ? "ran\n" : "silent\n";
            int wstatus = 0;
            const bool none = ::waitpid(-1, &wstatus, WNOHANG) < 0 && errno == ECHILD;
            report += none ? "none\n" : "left\n";
        }
        ssize_t written = ::write(pipe_fds[1], report.data(), report.size());
        ::_exit(written == static_cast<ssize_t>(report.size()) ? 0 : 1);
    }
    ::close(pipe_fds[1]);
    std::string text;
    char buffer[512];
    ssize_t n = 0;
    while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(pipe_fds[0]);
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);

    Opened opened;
    const std::size_t first = text.find('\n');
    opened.error = text.substr(0, first);
    opened.handler_ran = text.find("\nran\n") != std::string::npos;
    opened.child_left = text.find("\nleft\n") != std::string::npos;
    return opened;
}

TEST(FolderUri, EscapesWhatAUriCannotHoldAndKeepsTheRest) {
    EXPECT_EQ(folder_uri("/home/me/My files").value(), "file:///home/me/My%20files");
    EXPECT_EQ(folder_uri("/srv/a#b/c%d/e?f").value(), "file:///srv/a%23b/c%25d/e%3Ff");
    EXPECT_EQ(folder_uri("/data/Müll/文件").value(),
              "file:///data/M%C3%BCll/%E6%96%87%E4%BB%B6");
    // Bytes that are not UTF-8 are names too; they pass through escaped.
    EXPECT_EQ(folder_uri("/x/\xff\xfe").value(), "file:///x/%FF%FE");
    EXPECT_EQ(folder_uri("/plain-name_1.2~x").value(), "file:///plain-name_1.2~x");
}

TEST(FolderUri, MakesARelativeFolderAbsolute) {
    const std::string uri = folder_uri("relative dir").value();
    EXPECT_EQ(uri.rfind("file:///", 0), 0u) << uri;
    EXPECT_EQ(uri.substr(uri.size() - 15), "/relative%20dir") << uri;
}

// The handler receives the folder exactly, whatever its name holds.
TEST(OpenInFileManager, StartsTheDesktopsHandlerWithTheExactFolder) {
    for (const std::string field : {"%f", "%u"}) {
        SCOPED_TRACE(field);
        Desktop desktop;
        desktop.register_handler(field);
        const fs::path folder = desktop.root / awkward_name;
        fs::create_directories(folder);

        const Opened opened = open_in_child(desktop, folder);
        ASSERT_EQ(opened.error, "");
        ASSERT_TRUE(opened.handler_ran);
        EXPECT_FALSE(opened.child_left) << "the handler's process is left to reap";
        // GIO hands a local folder to a %u handler as its path too; either form must
        // name the folder exactly.
        const std::string received = read_file(desktop.record);
        if (field == "%f" || received.rfind("file:", 0) != 0)
            EXPECT_EQ(received, folder.string() + "\n");
        else
            EXPECT_EQ(received, folder_uri(folder).value() + "\n");
    }
}

TEST(OpenInFileManager, ReportsTheDesktopsReasonWhenNothingHandlesFolders) {
    Desktop desktop;  // no application registered at all
    const fs::path folder = desktop.root / "exists";
    fs::create_directories(folder);
    EXPECT_EQ(open_in_child(desktop, folder).error,
              "No application is registered as handling this file");
}

TEST(OpenInFileManager, ReportsAFolderThatIsGone) {
    Desktop desktop;
    desktop.register_handler("%f");
    const Opened opened = open_in_child(desktop, desktop.root / "gone");
    EXPECT_NE(opened.error.find("No such file or directory"), std::string::npos) << opened.error;
    EXPECT_FALSE(opened.handler_ran);
}

}  // namespace
}  // namespace quarn::platform
