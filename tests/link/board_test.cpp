#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board_process.h"

namespace tsim {
namespace {

using test::BoardProcess;
using Line = test::HostLine;

TEST(Board, AnswersEachPollInAnUnseparatedStream) {
    BoardProcess board({"--value", "1023"});
    ASSERT_EQ(board.device.rfind("/dev/pts/", 0), 0u) << board.device;
    Line line(board.device);
    ASSERT_GE(line.fd, 0);
    line.write("AD1");
    EXPECT_EQ(line.read(6), "1023\r\n");
    // Polls and lamp commands back to back, with a stray byte and a command
    // split across writes; every poll gets its own answer.
    line.write("AD1Luz_ONAD1x");
    line.write("AD");
    line.write("1Luz_OFFAD1");
    EXPECT_EQ(line.read(24), "1023\r\n1023\r\n1023\r\n1023\r\n");
    // (The count of polls may come between the lamp's lines on a busy machine.)
    EXPECT_EQ(board.waitForLine("lamp"), "lamp on");
    EXPECT_EQ(board.waitForLine("lamp"), "lamp off");
}

TEST(Board, ReportsOnlyLampChanges) {
    BoardProcess board({});
    Line line(board.device);
    line.write("Luz_ONLuz_ONLuz_OFFLuz_OFFLuz_ON");
    EXPECT_EQ(board.readLine(), "lamp on");
    EXPECT_EQ(board.readLine(), "lamp off");
    EXPECT_EQ(board.readLine(), "lamp on");
    EXPECT_EQ(board.readLine(1500), "");
}

TEST(Board, TakesReadingsFromItsInput) {
    BoardProcess board({"--stdin", "--value", "7"});
    Line line(board.device);
    line.write("AD1");
    EXPECT_EQ(line.read(3), "7\r\n");
    board.type("300\nnonsense\n65536\n0065535\n");
    EXPECT_EQ(board.waitForLine("reading"), "reading 300");
    EXPECT_EQ(board.readLine(), "not a reading: nonsense");
    EXPECT_EQ(board.readLine(), "not a reading: 65536");
    // The reply is the protocol's: no leading zeros.
    EXPECT_EQ(board.readLine(), "reading 65535");
    line.write("AD1");
    EXPECT_EQ(line.read(7), "65535\r\n");
}

TEST(Board, SweepsSlowly) {
    BoardProcess board({"--sweep"});
    Line line(board.device);
    std::string got;
    for (int k = 0; k < 4; ++k) {
        line.write("AD1");
        got += line.read(k == 0 ? 3 : k == 1 ? 3 : 4);
    }
    EXPECT_EQ(got, "0\r\n8\r\n16\r\n24\r\n");
}

TEST(Board, SendsReadingsUnasked) {
    BoardProcess board({"--readings-per-second", "1000", "--value", "5"});
    Line line(board.device);
    const std::string got = line.read(300);
    ASSERT_GE(got.size(), 300u);
    EXPECT_EQ(got.substr(0, 9), "5\r\n5\r\n5\r\n");
}

// Digits and nothing else, however the program polls: no reading ever ends.
TEST(Board, FloodsDigitsWithoutEverEndingAReading) {
    BoardProcess board({"--flood-digits"});
    Line line(board.device);
    std::string got;
    for (int k = 0; k < 20; ++k) {
        line.write("AD1");
        got += line.read(4096);
    }
    EXPECT_GE(got.size(), 20u * 4096);
    EXPECT_EQ(got.find_first_not_of("0123456789"), std::string::npos);
    EXPECT_EQ(board.waitForLine("polls 20"), "polls 20") << "the polls were not seen";
    got = line.read(4096);
    EXPECT_EQ(got.find_first_not_of("0123456789"), std::string::npos);
}

TEST(Board, CountsPollsAndStopsCleanly) {
    BoardProcess board({});
    Line line(board.device);
    for (int k = 0; k < 5; ++k) line.write("AD1");
    line.read(25);
    // (The count is printed once a second while it changes, so an earlier
    // line may show only some of the polls.)
    EXPECT_EQ(board.waitForLine("polls 5"), "polls 5");
    const int status = board.stop(SIGTERM);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(Board, RejectsBadCommandLines) {
    const std::vector<std::vector<std::string>> lines = {
        {"--bogus"},
        {"--value", "5x"},
        {"--value", "65536"},
        {"--value", "99999999999999999999"},
        {"--readings-per-second"},
        {"--flood-digits", "--readings-per-second", "10"},
    };
    for (const auto& args : lines) {
        BoardProcess board(args);
        EXPECT_EQ(board.device, "") << args[0];
        const int status = board.stop(0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << args[0] << " " << args.size();
    }
}

}  // namespace
}  // namespace tsim
