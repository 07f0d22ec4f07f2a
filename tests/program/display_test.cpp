// The programs with a window, started where there is no display to open: one
// line that says so and what to do, and exit status 1. Without a display but
// on the offscreen platform, they run.

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace tsim::test {
namespace {

struct Ended {
    std::optional<int> status;  // wait status; none if it did not end
    std::string err;            // its standard error (and output, when asked for)
};

// Runs `args` with the environment changed by `env` until it ends; with
// `withOutput` its standard output goes to Ended::err too.
Ended runToEnd(const std::vector<std::string>& args, const EnvChanges& env,
               bool withOutput = false) {
    int err[2];
    if (::pipe2(err, O_CLOEXEC) != 0) failSystemCall("pipe");
    pid_t pid;
    try {
        pid = spawn(args, env, -1, withOutput ? err[1] : -1, err[1]);
    } catch (...) {
        ::close(err[0]);
        ::close(err[1]);
        throw;
    }
    ::close(err[1]);
    Ended e;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        pollfd p{err[0], POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) break;
        char buf[512];
        const ssize_t n = ::read(err[0], buf, sizeof buf);
        if (n <= 0) break;
        e.err.append(buf, static_cast<std::size_t>(n));
    }
    ::close(err[0]);
    e.status = waitExit(pid, 60000);
    if (!e.status) stopChild(pid);
    return e;
}

// A display that nothing serves.
std::string unreachableDisplay() {
    for (int n = 4321;; ++n) {
        struct stat st {};
        if (::stat(("/tmp/.X11-unix/X" + std::to_string(n)).c_str(), &st) != 0) {
            std::string display = ":";
            display += std::to_string(n);
            return display;
        }
    }
}

std::vector<std::string> programs() {
    return {
        TANKSIM_PROGRAM,
#ifdef TANKSIM_CPU_SHARE
        TANKSIM_CPU_SHARE,
#endif
    };
}

std::string baseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

TEST(NoDisplay, OneLineThatSaysWhatToDoAndStatus1) {
    const std::string display = unreachableDisplay();
    struct Case {
        const char* name;
        std::optional<std::string> display;
        std::string shown;
    };
    const Case cases[] = {
        {"DISPLAY not set", std::nullopt, "(DISPLAY is not set)"},
        {"DISPLAY unreachable", display, "\"" + display + "\""},
    };
    for (const std::string& program : programs())
        for (const Case& c : cases) {
            SCOPED_TRACE(baseName(program) + ", " + c.name);
            const Ended e = runToEnd({program}, {{"DISPLAY", c.display},
                                                 {"WAYLAND_DISPLAY", std::nullopt},
                                                 {"QT_QPA_PLATFORM", std::nullopt}});
            ASSERT_TRUE(e.status) << "still running";
            EXPECT_TRUE(WIFEXITED(*e.status) && WEXITSTATUS(*e.status) == 1)
                << "wait status " << *e.status
                << (WIFSIGNALED(*e.status) ? " (killed by a signal)" : "");
            EXPECT_EQ(
                e.err,
                baseName(program) + ": cannot open the display " + c.shown
                    + ": run it in a desktop session, or set DISPLAY to a running X server\n");
        }
}

TEST(NoDisplay, TheOffscreenPlatformStillRuns) {
    const EnvChanges offscreen = {{"DISPLAY", std::nullopt}, {"QT_QPA_PLATFORM", "offscreen"}};
#ifdef TANKSIM_CPU_SHARE
    // The measurement runs the window for a moment and ends by itself.
    const Ended e = runToEnd({TANKSIM_CPU_SHARE, "0.3"}, offscreen);
    ASSERT_TRUE(e.status) << "still running";
    EXPECT_TRUE(WIFEXITED(*e.status) && WEXITSTATUS(*e.status) == 0) << e.err;
#endif
    // The program runs until it is closed: it must still be running once it
    // has used more processor time than its start-up takes.
    const pid_t pid = spawn({TANKSIM_PROGRAM}, offscreen);
    std::optional<int> ended;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!(ended = waitExit(pid, 50)) && cpuSecondsOf(pid) < 0.3
           && std::chrono::steady_clock::now() < deadline) {
    }
    EXPECT_FALSE(ended) << "tanksim ended on the offscreen platform, wait status "
                        << ended.value_or(0);
    if (!ended) stopChild(pid);
}

#ifdef TANKSIM_CPU_SHARE
// Its help, and a command line it cannot use, need no display and measure
// nothing: the help prints the usage, a bad command line one line naming
// what is wrong.
TEST(CpuShare, HelpPrintsTheUsageAndABadCommandLineOneLine) {
    const EnvChanges noDisplay = {{"DISPLAY", std::nullopt},
                                  {"WAYLAND_DISPLAY", std::nullopt},
                                  {"QT_QPA_PLATFORM", std::nullopt}};
    const std::string usage = "Usage: tanksim-cpu-share [SECONDS]\n";
    const std::string seeHelp = "; see 'tanksim-cpu-share --help'\n";
    const struct {
        std::vector<std::string> args;
        int status;
        std::string out;  // everything printed; for the help, its first line
    } cases[] = {
        {{"--help"}, 0, usage},
        {{"-h"}, 0, usage},
        {{"--bogus"}, 2, "tanksim-cpu-share: unknown option '--bogus'" + seeHelp},
        {{"-x"}, 2, "tanksim-cpu-share: unknown option '-x'" + seeHelp},
        {{"0"},
         2,
         "tanksim-cpu-share: '0' is not a number of seconds above 0, up to 86400" + seeHelp},
        {{"-5"},
         2,
         "tanksim-cpu-share: '-5' is not a number of seconds above 0, up to 86400" + seeHelp},
        {{"ten"},
         2,
         "tanksim-cpu-share: 'ten' is not a number of seconds above 0, up to 86400" + seeHelp},
        {{"5", "--help"}, 2, "tanksim-cpu-share: unexpected argument '--help'" + seeHelp},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {TANKSIM_CPU_SHARE};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(c.args.front());
        const Ended e = runToEnd(args, noDisplay, true);
        ASSERT_TRUE(e.status) << "still running";
        EXPECT_TRUE(WIFEXITED(*e.status) && WEXITSTATUS(*e.status) == c.status)
            << "wait status " << *e.status;
        if (c.status == 0) {
            EXPECT_EQ(e.err.substr(0, e.err.find('\n') + 1), c.out);
            EXPECT_TRUE(e.err.ends_with("  -h, --help   show this help and exit\n")) << e.err;
        } else {
            EXPECT_EQ(e.err, c.out);
        }
    }
}
#endif

}  // namespace
}  // namespace tsim::test
