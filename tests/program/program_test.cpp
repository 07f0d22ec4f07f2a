// The real program end to end on an X server (Xvfb): tanksim with COM1 mapped
// to tanksim-board, its Open button clicked from outside, the board killed
// and restarted. Watches the program from outside: its windows on the X
// server, its picture, its processor time in /proc. Prints the figures.

#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/link/board_process.h"
#include "tests/support/child_process.h"
#include "tests/support/scratch_dir.h"
#include "xclient.h"

namespace tsim {
namespace {

using namespace std::chrono_literals;
using test::BoardProcess;
using test::cpuSecondsOf;
using test::ScratchDir;
using test::spawn;
using test::stopChild;
using test::XClient;

class Program {
public:
    explicit Program(const std::string& com1)
        : pid_(spawn({TANKSIM_PROGRAM}, {{"TANKSIM_COM1", com1}})) {}
    ~Program() { stopChild(pid_); }
    pid_t pid() const { return pid_; }
    bool running() const { return ::waitpid(pid_, nullptr, WNOHANG) == 0; }

    // Processor share over `wall`.
    double cpuShare(std::chrono::milliseconds wall) const {
        const double before = cpuSecondsOf(pid_);
        const auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(wall);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        return (cpuSecondsOf(pid_) - before) / seconds;
    }

private:
    pid_t pid_ = -1;
};

// Waits until `done` holds; the generous limit is only reached when something
// is wrong, on a busy machine too.
template <class Pred>
bool waitFor(Pred done, std::chrono::milliseconds limit = 60s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// The program's main window once it has appeared, or 0.
xcb_window_t mainWindow(XClient& x, const Program& tanksim) {
    xcb_window_t window = 0;
    waitFor([&] {
        const auto w = x.windows(tanksim.pid(), "simForm");
        if (!w.empty()) window = w.front();
        return window != 0;
    });
    return window;
}

// The serial buttons sit on the panel at the right edge, 6 pixels in, each
// 75 x 25: where a click lands on their middle, in the window.
constexpr int buttonX = 1366 - 83 + 6 + 37;
constexpr int openY = 583 + 12;

TEST(Program, BoardUnpluggedAndReconnected) {
    XClient x;
    ASSERT_TRUE(x.ok()) << "no X server";
    const ScratchDir dir;
    const std::string link = dir.file("board");
    auto board = std::make_unique<BoardProcess>(std::vector<std::string>{"--link", link});
    ASSERT_EQ(board->device, link);

    Program tanksim(link);
    const xcb_window_t window = mainWindow(x, tanksim);
    ASSERT_NE(window, 0u) << "the main window did not appear";
    std::this_thread::sleep_for(500ms);
    const double closedShare = tanksim.cpuShare(2s);

    x.click(window, buttonX, openY);
    const std::string polls = board->waitForLine("polls");
    ASSERT_FALSE(polls.empty()) << "the program does not poll";
    const double openShare = tanksim.cpuShare(2s);

    auto picture = [&] { return x.pixels(window, 0, 0, 640, 480); };
    board->stop(SIGKILL);
    std::vector<xcb_window_t> boxes;
    EXPECT_TRUE(waitFor([&] { return !(boxes = x.windows(tanksim.pid(), "tanksim")).empty(); }))
        << "no error box after the board went away";
    EXPECT_EQ(boxes.size(), 1u) << "error boxes after the board went away";
    const std::string before = picture();
    const double unpluggedShare = tanksim.cpuShare(2s);
    EXPECT_TRUE(waitFor([&] { return picture() != before; })) << "frames stopped";
    EXPECT_EQ(x.windows(tanksim.pid(), "tanksim").size(), 1u);
    EXPECT_TRUE(tanksim.running());

    std::printf(
        "[figures] real program CPU: port closed %.0f%%, open and polled %.0f%%, board killed "
        "%.0f%%; board: %s\n",
        100 * closedShare, 100 * openShare, 100 * unpluggedShare, polls.c_str());
    EXPECT_LT(unpluggedShare, std::max(0.5, 1.5 * openShare));

    // The user dismisses the box, the board comes back, Open again: polls
    // resume. Open was grey while the board was gone and turns on within
    // about a second of its return; clicks on a grey Open do nothing, so the
    // user clicks until it works. (A click that opened the port gets its
    // polls reported even if a later one closed it again.)
    ASSERT_FALSE(boxes.empty());
    x.key(boxes.front(), XK_Return);
    EXPECT_TRUE(waitFor([&] { return x.windows(tanksim.pid(), "tanksim").empty(); }))
        << "the box stays";
    board =
        std::make_unique<BoardProcess>(std::vector<std::string>{"--link", link, "--value", "1024"});
    std::string resumed;
    for (int click = 0; click < 30 && resumed.empty(); ++click) {
        x.click(window, buttonX, openY);
        resumed = board->waitForLine("polls", 3000);
    }
    EXPECT_FALSE(resumed.empty()) << "polls did not resume";
    EXPECT_TRUE(x.windows(tanksim.pid(), "tanksim").empty());
}

#ifdef TANKSIM_AVR

// The lamp's buttons, below Open.
constexpr int lampOnY = 614 + 12, lampOffY = 645 + 12;

// The installed program as a user runs it, with the board's firmware on the
// emulated chip as COM1: Open starts the polls the firmware answers, and the
// lamp buttons switch the chip's lamp pin.
TEST(Program, DrivesTheBoardsFirmware) {
    XClient x;
    ASSERT_TRUE(x.ok()) << "no X server";
    BoardProcess board(TANKSIM_AVR, {"--firmware", TANKSIM_FIRMWARE_ELF});
    Program tanksim(board.device);
    const xcb_window_t window = mainWindow(x, tanksim);
    ASSERT_NE(window, 0u) << "the main window did not appear";
    std::this_thread::sleep_for(500ms);

    x.click(window, buttonX, openY);
    const std::string replies = board.waitForLine("replies");
    EXPECT_FALSE(replies.empty()) << "the firmware answers no polls";
    x.click(window, buttonX, lampOnY);
    EXPECT_EQ(board.waitForLine("lamp"), "lamp on");
    x.click(window, buttonX, lampOffY);
    EXPECT_EQ(board.waitForLine("lamp"), "lamp off");
    EXPECT_TRUE(x.windows(tanksim.pid(), "tanksim").empty()) << "an error box";
    EXPECT_TRUE(tanksim.running());
    std::printf("[figures] firmware on the emulated chip: %s\n", replies.c_str());
}

// A Uno or Nano restarts into its bootloader when the port opens, and its
// firmware answers a while later. The user opens the port and at once clicks
// LED on: no error box, the polls are answered once the firmware runs, and
// the lamp ends up on, although the command came while the bootloader had the
// line. (The bootloaders flash the lamp as they start; what counts is where
// it settles.)
class ProgramBehindABootloader : public testing::TestWithParam<const char*> {};

TEST_P(ProgramBehindABootloader, OpenAndLampOnAtOnce) {
    ASSERT_EQ(::access(GetParam(), R_OK), 0) << "install arduino-core-avr (./setup.sh does)";
    XClient x;
    ASSERT_TRUE(x.ok()) << "no X server";
    BoardProcess board(TANKSIM_AVR,
                       {"--firmware", TANKSIM_FIRMWARE_ELF, "--bootloader", GetParam()});
    Program tanksim(board.device);
    const xcb_window_t window = mainWindow(x, tanksim);
    ASSERT_NE(window, 0u) << "the main window did not appear";
    std::this_thread::sleep_for(500ms);

    x.click(window, buttonX, openY);
    x.click(window, buttonX, lampOnY);  // straight after
    const auto opened = std::chrono::steady_clock::now();
    EXPECT_EQ(board.waitForLine("reset"), "reset (port opened)");
    // The lamp's last change once the firmware answers and the lamp has kept
    // still for two seconds.
    std::string lamp;
    bool answered = false;
    auto still = std::chrono::steady_clock::now();
    const auto deadline = opened + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (answered && std::chrono::steady_clock::now() - still > 2s) break;
        const std::string line = board.readLine(500);
        if (line.rfind("lamp", 0) == 0) {
            lamp = line;
            still = std::chrono::steady_clock::now();
        }
        if (line.rfind("replies", 0) == 0) answered = true;
    }
    EXPECT_TRUE(answered) << "the firmware answers no polls";
    EXPECT_EQ(lamp, "lamp on") << "the lamp command given during the restart was lost";
    EXPECT_TRUE(x.windows(tanksim.pid(), "tanksim").empty()) << "an error box";
    EXPECT_TRUE(tanksim.running());
}

INSTANTIATE_TEST_SUITE_P(Debian, ProgramBehindABootloader,
                         testing::Values(TANKSIM_OPTIBOOT_HEX, TANKSIM_ATMEGABOOT_HEX),
                         [](const testing::TestParamInfo<const char*>& info) {
                             return std::string(info.index == 0 ? "optiboot" : "ATmegaBOOT");
                         });
#endif

}  // namespace
}  // namespace tsim
