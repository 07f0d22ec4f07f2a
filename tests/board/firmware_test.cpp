// The board's firmware on an emulated ATmega328P (tanksim-avr), driven through
// its serial line as the program drives it.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/link/board_process.h"
#include "tools/avr/analog.h"

namespace tsim {
namespace {

using test::BoardProcess;
using test::HostLine;

// The emulated board with its firmware, the voltage on A1 taken from the test.
struct Board {
    explicit Board(std::vector<std::string> args = {})
        : process(TANKSIM_AVR, withFirmware(std::move(args))), line(process.device) {}

    static std::vector<std::string> withFirmware(std::vector<std::string> args) {
        args.insert(args.end(), {"--firmware", TANKSIM_FIRMWARE_ELF, "--stdin"});
        return args;
    }
    // Sets A1 and waits until the board has it.
    void setVolts(const std::string& volts) {
        process.type(volts + "\n");
        ASSERT_EQ(process.waitForLine("A1 ").rfind("A1 " + volts + " V", 0), 0u) << volts;
    }
    std::string poll() const {
        line.write("AD1");
        return line.readReplies(1);
    }

    BoardProcess process;
    HostLine line;
};

std::string reply(int reading) { return std::to_string(reading) + "\r"; }

TEST(Firmware, AnswersAPollWithTheReadingOfA1) {
    // Volts on A1 against the chip's own conversion: volts x 1024 / 5,
    // rounded down, at most 1023.
    struct Case {
        const char* volts;
        int reading;
    };
    Board board;
    ASSERT_EQ(board.process.device.rfind("/dev/pts/", 0), 0u) << board.process.device;
    EXPECT_EQ(board.poll(), reply(512)) << "2.5 V at start";
    for (const Case& c :
         {Case{"0", 0}, Case{"5", 1023}, Case{"2.5", 512}, Case{"1", 204}, Case{"0.004", 0},
          Case{"0.005", 1}, Case{"4.995", 1022}, Case{"4.996", 1023}, Case{"3.3", 675}}) {
        board.setVolts(c.volts);
        EXPECT_EQ(board.poll(), reply(c.reading)) << c.volts << " V";
    }
}

TEST(Firmware, FindsCommandsBackToBackSplitAndAmongGarbage) {
    Board board;
    // Three polls and a lamp command with nothing between them.
    board.line.write("AD1AD1Luz_ONAD1");
    EXPECT_EQ(board.line.readReplies(3), reply(512) + reply(512) + reply(512));
    EXPECT_EQ(board.process.waitForLine("lamp"), "lamp on");
    // Split anywhere, and broken words that are no command.
    board.line.write("A");
    board.line.write("D");
    board.line.write("1Luz_O");
    board.line.write("FFAD2Luz_OAD1");
    EXPECT_EQ(board.line.readReplies(2), reply(512) + reply(512));
    EXPECT_EQ(board.process.waitForLine("lamp"), "lamp off");
    // Every byte value, twice over, then a poll.
    std::string garbage;
    for (int b = 0; b < 256; ++b) garbage += static_cast<char>(b);
    board.line.write(garbage + garbage + "AD1");
    EXPECT_EQ(board.line.readReplies(1), reply(512));
    // A lamp command the lamp already follows does not switch it again.
    board.line.write("Luz_OFFLuz_ONLuz_ONAD1");
    EXPECT_EQ(board.line.readReplies(1), reply(512));
    EXPECT_EQ(board.process.waitForLine("lamp"), "lamp on");
    board.line.write("Luz_OFFAD1");
    EXPECT_EQ(board.line.readReplies(1), reply(512));
    EXPECT_EQ(board.process.waitForLine("lamp"), "lamp off");
}

// More polls than the line can carry the answers of: the firmware drops polls
// instead of queueing answers, and answers the first poll after the flood by
// itself.
TEST(Firmware, DropsPollsUnderAFloodAndStaysAnswering) {
    Board board;
    board.setVolts("5");  // the longest reply, 5 bytes for a 3-byte poll
    constexpr int polls = 400;
    std::string flood;
    for (int k = 0; k < polls; ++k) flood += "AD1";
    std::string got;
    std::size_t written = 0;
    while (written < flood.size()) {
        const std::string piece = flood.substr(written, 64);
        ASSERT_TRUE(board.line.write(piece));
        written += piece.size();
        got += board.line.read(4096, 0);
    }
    got += board.line.read(1 << 20, 1000);  // until the line has been quiet a second
    int replies = 0;
    for (char c : got) replies += c == '\r';
    EXPECT_EQ(got.find_first_not_of("1023\r"), std::string::npos);
    EXPECT_LT(replies, polls) << "every poll answered: the answers fell behind";
    EXPECT_GT(replies, polls / 2) << "the flood starved the answers";
    std::printf("[figures] a flood of %d polls got %d replies\n", polls, replies);
    EXPECT_EQ(board.poll(), reply(1023));
    EXPECT_EQ(board.line.read(1, 300), "") << "an answer too many after the flood";
}

// Round trips of single polls, for the record; the wire alone takes 3 + 4
// bytes of 10 bits at 9600 baud, 7.3 ms.
TEST(Firmware, RoundTripOfAPoll) {
    Board board;
    std::vector<double> ms;
    for (int k = 0; k < 20; ++k) {
        const auto t0 = std::chrono::steady_clock::now();
        ASSERT_EQ(board.poll(), reply(512));
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                .count());
    }
    std::sort(ms.begin(), ms.end());
    std::printf("[figures] poll to reply through the emulated board: median %.1f ms, max %.1f ms\n",
                ms[ms.size() / 2], ms.back());
}

TEST(Firmware, EmulatorTakesOnlyVoltagesItCanSet) {
    Board board;
    board.process.type("7\n-1\nabc\n");
    for (const char* bad : {"7", "-1", "abc"})
        EXPECT_EQ(board.process.waitForLine("not a voltage"),
                  std::string("not a voltage from 0 to 5: ") + bad);
    EXPECT_EQ(board.poll(), reply(512));
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--volts", "5.5"}, {"--volts"}, {"--bogus"}}) {
        const int status = BoardProcess(TANKSIM_AVR, args).stop(0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << args[0];
    }
    const int status = BoardProcess(TANKSIM_AVR, {"--firmware", "/nonexistent.elf"}).stop(0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
}

// The reading the chip gives for a voltage, and the millivolts that make
// simavr give exactly that reading with its own conversion.
TEST(AnalogInput, SimavrGetsTheChipsReadingForEveryCode) {
    for (int code = 0; code <= avr::adcTop; ++code) {
        const std::uint32_t mv = avr::simavrMillivolts(code);
        ASSERT_EQ(mv * 1023 / avr::referenceMillivolts, static_cast<std::uint32_t>(code)) << code;
    }
    EXPECT_EQ(avr::adcReading(2.5), 512);
    EXPECT_EQ(avr::adcReading(5), 1023);
    EXPECT_EQ(avr::adcReading(0), 0);
    EXPECT_EQ(avr::adcReading(5.0 * 511.999 / 1024), 511);
}

}  // namespace
}  // namespace tsim
