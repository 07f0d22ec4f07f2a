// The window with its real serial port and frame timer, COM1 mapped to the
// board's firmware on the emulated chip: the whole link from the program's
// poll to the firmware's reading of A1 and back into the left jet.

#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/tsimform.h"
#include "solver/reading.h"
#include "tests/app/linked_form.h"
#include "tests/link/board_process.h"
#include "tests/link/pty.h"
#include "tools/avr/analog.h"

namespace tsim {
namespace {

using test::BoardProcess;
using test::pumpUntil;

// The window with the emulated board on COM1, opened; `extra` goes to the
// board after the voltage.
struct Link : test::LinkedForm {
    explicit Link(std::vector<std::string> extra = {})
        : LinkedForm(11), board(TANKSIM_AVR, withFirmware(std::move(extra))) {
        makeForm(board.device);
        QTest::mouseClick(form->openButton, Qt::LeftButton);
    }
    static std::vector<std::string> withFirmware(std::vector<std::string> extra) {
        std::vector<std::string> args{"--firmware", TANKSIM_FIRMWARE_ELF, "--stdin", "--volts",
                                      "2.5"};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }

    // Sets A1 and waits until the board has it.
    void setVolts(const std::string& volts) {
        board.type(volts + "\n");
        ASSERT_EQ(board.waitForLine("A1 ").rfind("A1 " + volts + " V", 0), 0u) << volts;
    }
    // One frame, by hand, and its poll's answer read by the window.
    void frameAndAnswer(std::size_t replyBytes) {
        ASSERT_TRUE(readsAfter(replyBytes, [this] { form->Timer1Timer(); }))
            << "no answer to the poll";
    }

    BoardProcess board;
};

// Frames run by the window's own frame handler, each after the last one's
// answer has come: polls never bunch up on the line however busy the machine
// is, so the firmware has no poll to fold away.
TEST(BoardLink, EveryFramesPollIsAnswered) {
    Link link;
    ASSERT_TRUE(link.form->ComPort1->Connected());
    constexpr int frames = 40;
    for (int k = 0; k < frames; ++k) {
        SCOPED_TRACE(k);
        link.frameAndAnswer(4);  // "512\r"
    }
    // Nothing more and nothing lost.
    test::runEventLoop(300);
    EXPECT_EQ(link.delivered, 4LL * frames);
    EXPECT_EQ(link.form->vel1, 20);
    EXPECT_EQ(link.form->errorReport().shown(), 0);
}

TEST(BoardLink, LeftJetFollowsTheVoltageOnA1) {
    struct Case {
        const char* volts;
        const char* reply;
        double vel1;
    };
    Link link;
    for (const Case& c : {Case{"0", "0\r", 0}, Case{"5", "1023\r", 1023.0 * 40 / 1024},
                          Case{"2.5", "512\r", 20}, Case{"1.7", "348\r", 13.59375}}) {
        SCOPED_TRACE(c.volts);
        ASSERT_EQ(avr::adcReading(std::atof(c.volts)), std::atoi(c.reply));
        link.setVolts(c.volts);
        // The first poll after the change already brings the new reading.
        link.frameAndAnswer(std::string(c.reply).size());
        EXPECT_EQ(link.form->vel1, c.vel1);
        EXPECT_EQ(link.form->vel1, model::readingSpeed(std::atoi(c.reply)));
    }
    EXPECT_TRUE(link.form->readnum.isEmpty());
}

// With the frame timer running, a turn of the potentiometer reaches the left
// jet and stays there. (That the first poll after the turn brings it is
// checked frame by frame above: with the timer, a busy machine may hold the
// emulated board back for any number of frames.)
TEST(BoardLink, TurningThePotentiometerMovesTheJet) {
    Link link;
    link.form->Timer1->start();
    ASSERT_TRUE(pumpUntil([&] { return link.form->vel1 == 20; }));
    link.setVolts("5");
    const int seen = link.ticks;
    ASSERT_TRUE(pumpUntil([&] { return link.form->vel1 != 20; }));
    const int frames = link.ticks - seen;
    EXPECT_EQ(link.form->vel1, 39.9609375);
    // No older reading comes after the new one.
    const int moved = link.ticks;
    bool held = true;
    ASSERT_TRUE(pumpUntil([&] {
        held = held && link.form->vel1 == 39.9609375;
        return link.ticks >= moved + 10;
    }));
    link.form->Timer1->stop();
    EXPECT_TRUE(held) << "an older reading came after the new one";
    std::printf("[figures] the jet moved %d frame(s) after the board had the new voltage\n",
                frames);
}

TEST(BoardLink, LampButtonsSwitchTheLampOnce) {
    Link link;
    link.form->Timer1->start();
    QTest::mouseClick(link.form->onButton, Qt::LeftButton);
    EXPECT_EQ(link.board.waitForLine("lamp"), "lamp on");
    QTest::mouseClick(link.form->offButton, Qt::LeftButton);
    EXPECT_EQ(link.board.waitForLine("lamp"), "lamp off");
    // Polls go on; the lamp switched once each way and stays off.
    const int seen = link.ticks;
    ASSERT_TRUE(pumpUntil([&] { return link.ticks >= seen + 10; }));
    link.form->Timer1->stop();
    std::string line;
    while (!(line = link.board.readLine(200)).empty())
        EXPECT_EQ(line.rfind("lamp", 0), std::string::npos) << line;
    EXPECT_EQ(link.form->errorReport().shown(), 0);
}

// A real Uno or Nano restarts into its bootloader when the port opens, and
// the firmware answers only once the bootloader has handed over. The polls
// meanwhile go unanswered without an error box, and the first reply already
// sets the left jet: nothing the bootloader does on the line reaches it.
class BoardLinkBehindABootloader : public testing::TestWithParam<const char*> {};

std::string bootloaderName(const char* hex) {
    return std::string(hex) == TANKSIM_OPTIBOOT_HEX ? "optiboot" : "ATmegaBOOT";
}

TEST_P(BoardLinkBehindABootloader, JetFollowsFromTheFirstReply) {
    ASSERT_EQ(::access(GetParam(), R_OK), 0) << "install arduino-core-avr (./setup.sh does)";
    Link link({"--bootloader", GetParam(), "--volts", "5"});
    const auto opened = std::chrono::steady_clock::now();
    ASSERT_TRUE(link.form->ComPort1->Connected());
    EXPECT_EQ(link.board.waitForLine("reset"), "reset (port opened)");
    const double before = link.form->vel1;
    constexpr double full = 1023.0 * 40 / 1024;
    ASSERT_NE(before, full);
    std::vector<double> jet;  // the left jet after each delivery that changed it
    QObject::connect(link.form->ComPort1, &TComPort::RxChar, [&] {
        if (link.form->vel1 != (jet.empty() ? before : jet.back())) jet.push_back(link.form->vel1);
    });
    link.form->Timer1->start();
    ASSERT_TRUE(pumpUntil([&] { return !jet.empty(); })) << "no reply";
    std::printf("[figures] %s: the jet moved %.0f ms after Open\n",
                bootloaderName(GetParam()).c_str(),
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - opened)
                    .count());
    const int seen = link.ticks;
    ASSERT_TRUE(pumpUntil([&] { return link.ticks >= seen + 10; }));
    link.form->Timer1->stop();
    EXPECT_EQ(jet, std::vector<double>{full});
    EXPECT_EQ(link.form->errorReport().shown(), 0);
}

INSTANTIATE_TEST_SUITE_P(Debian, BoardLinkBehindABootloader,
                         testing::Values(TANKSIM_OPTIBOOT_HEX, TANKSIM_ATMEGABOOT_HEX),
                         [](const testing::TestParamInfo<const char*>& p) {
                             return bootloaderName(p.param);
                         });

}  // namespace
}  // namespace tsim
