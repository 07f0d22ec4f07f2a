#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <string>

#include "tests/support/child_process.h"

namespace tsim::test {

// A fresh temporary folder (mkdtemp, in $TMPDIR or the system's temporary
// folder) that is removed with everything in it when the object goes, and
// also when the test process dies without running its destructors (a crash,
// SIGKILL): a watcher process waits for the test process to go and removes
// the folder then.
class ScratchDir {
public:
    ScratchDir() {
        std::string name =
            (std::filesystem::temp_directory_path() / "tanksim-test-XXXXXX").string();
        if (!::mkdtemp(name.data())) failSystemCall("mkdtemp " + name);
        path_ = name;

        // The watcher reads a pipe whose writing end only this process holds:
        // the read ends when this process closes it or dies, and the watcher
        // then becomes "rm -rf" on the folder.
        const char* rm[] = {"/bin/rm", "-rf", "--", path_.c_str(), nullptr};
        int pipe[2];
        if (::pipe2(pipe, O_CLOEXEC) != 0) failSystemCall("pipe");
        watcher_ = ::fork();
        if (watcher_ < 0) {
            const int code = errno;
            ::close(pipe[0]);
            ::close(pipe[1]);
            failSystemCall("fork", code);
        }
        if (watcher_ == 0) {
            // Only the pipe stays open: a watcher holding other descriptors of
            // the test (another watcher's pipe, a child's output) would keep
            // them from ending.
            ::dup2(pipe[0], STDIN_FILENO);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
            ::closefrom(3);
            // Interrupting the test on its terminal must not stop the clean-up.
            ::signal(SIGINT, SIG_IGN);
            ::signal(SIGHUP, SIG_IGN);
            ::signal(SIGTERM, SIG_IGN);
            char c;
            while (::read(STDIN_FILENO, &c, 1) < 0 && errno == EINTR) {
            }
            ::execv(rm[0], const_cast<char* const*>(rm));
            ::_exit(127);
        }
        ::close(pipe[0]);
        release_ = pipe[1];
    }
    ~ScratchDir() {
        ::close(release_);
        while (::waitpid(watcher_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
    pid_t watcher_ = -1;
    int release_ = -1;
};

}  // namespace tsim::test
