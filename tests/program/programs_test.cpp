// The programs' own command lines, run as a user runs them: --version
// and --help answer at once, without a display, and bad options are refused.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "version.h"

namespace {

struct Outcome {
    int status = -1;
    std::string out;  // standard output, or standard error alone when asked for
};

// Runs `command` through the shell without any display to reach.
Outcome run(const std::string& command, bool errors = false) {
    Outcome r;
    const std::string line = "env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb " + command
                             + (errors ? " 2>&1 >/dev/null" : " 2>/dev/null");
    FILE* pipe = ::popen(line.c_str(), "r");
    if (!pipe) return r;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) r.out.append(buf, n);
    const int status = ::pclose(pipe);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

struct Program {
    const char* name;
    const char* path;
    const char* helpMentions;  // a line of its --help that only it has
};

const Program programs[] = {
    {"tanksim", TANKSIM_PROGRAM, "TANKSIM_COM3    the device of port COM3"},
    {"tanksim-render", TANKSIM_RENDER, "--frames N"},
    {"tanksim-board", TANKSIM_BOARD, "--link PATH"},
#ifdef TANKSIM_AVR
    {"tanksim-avr", TANKSIM_AVR, "--volts V"},
#endif
};

TEST(Programs, VersionIsTheProjectsOne) {
    for (const Program& p : programs) {
        const Outcome r = run(std::string(p.path) + " --version");
        EXPECT_EQ(r.status, 0) << p.name;
        EXPECT_EQ(r.out, std::string(p.name) + " " TANKSIM_VERSION "\n") << p.name;
    }
}

TEST(Programs, HelpListsTheOptionsAndExitsAtOnce) {
    for (const Program& p : programs) {
        for (const char* option : {" --help", " -h"}) {
            const Outcome r = run(p.path + std::string(option));
            EXPECT_EQ(r.status, 0) << p.name << option;
            EXPECT_EQ(r.out.rfind("Usage: ", 0), 0u) << p.name << option;
            EXPECT_NE(r.out.find(p.helpMentions), std::string::npos) << p.name << option;
            EXPECT_NE(r.out.find("--version"), std::string::npos) << p.name << option;
        }
    }
}

TEST(Programs, TanksimAnswersAmongQtOptions) {
    // Qt's options stay Qt's: the program's own answer comes first anyway.
    const Outcome r = run(std::string(TANKSIM_PROGRAM) + " -platform offscreen --version");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "tanksim " TANKSIM_VERSION "\n");
    // Without --help or --version it needs its display: here there is none,
    // and Qt's own options alone are no error of the command line.
    EXPECT_EQ(run(TANKSIM_PROGRAM).status, 1);
    EXPECT_EQ(
        run(std::string(TANKSIM_PROGRAM) + " -style fusion --reverse -qmljsdebugger=port:1").status,
        1);
}

// What is not one of Qt's options is refused in one line, before any window
// opens (the offscreen platform would open one), and before the display is
// looked for: these runs have none.
TEST(Programs, TanksimRefusesWhatNeitherItNorQtKnows) {
    struct Row {
        const char* args;
        const char* line;
    };
    const Row rows[] = {
        {"--bogus", "tanksim: unknown option '--bogus'; see 'tanksim --help'\n"},
        {"-display :1 -style=fusion -qwindowtitle Tank -reverse --verison",
         "tanksim: unknown option '--verison'; see 'tanksim --help'\n"},
        {"-widgetcount=3", "tanksim: unknown option '-widgetcount=3'; see 'tanksim --help'\n"},
        {"--geometry 640x480 tank.dat",
         "tanksim: unexpected argument 'tank.dat'; see 'tanksim --help'\n"},
        {"-platform offscreen --bogus",
         "tanksim: unknown option '--bogus'; see 'tanksim --help'\n"},
        {"-platform offscreen -style fusion --verison -reverse",
         "tanksim: unknown option '--verison'; see 'tanksim --help'\n"},
        {"--platform offscreen tank.dat",
         "tanksim: unexpected argument 'tank.dat'; see 'tanksim --help'\n"},
    };
    for (const Row& r : rows) {
        const Outcome e = run(std::string(TANKSIM_PROGRAM) + " " + r.args, true);
        EXPECT_EQ(e.status, 2) << r.args;
        // Its own lines only: Qt may say things of its own on start-up.
        std::string own;
        for (std::size_t at = 0; at < e.out.size();) {
            const std::size_t end = std::min(e.out.find('\n', at), e.out.size() - 1) + 1;
            if (e.out.compare(at, 9, "tanksim: ") == 0) own += e.out.substr(at, end - at);
            at = end;
        }
        EXPECT_EQ(own, r.line) << r.args;
        EXPECT_EQ(run(std::string(TANKSIM_PROGRAM) + " " + r.args).out, "") << r.args;
    }
}

TEST(Programs, ToolsRefuseUnknownOptions) {
    for (const char* path : {TANKSIM_RENDER, TANKSIM_BOARD}) {
        const Outcome r = run(std::string(path) + " --no-such-option");
        EXPECT_EQ(r.status, 2) << path;
        EXPECT_EQ(r.out, "") << path;
    }
}

}  // namespace
