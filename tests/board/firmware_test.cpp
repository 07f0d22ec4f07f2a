// The board's firmware on an emulated ATmega328P (tanksim-avr), driven through
// its serial line as the program drives it.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/board/avr_code.h"
#include "tests/link/board_process.h"
#include "tests/support/scratch_dir.h"
#include "tools/avr/analog.h"
#include "tools/avr/intelhex.h"
#include "tools/avr/wire.h"

namespace tsim {
namespace {

using test::BoardProcess;
using test::HostLine;

// The emulated board with its firmware, the voltage on A1 taken from the test.
struct Board {
    explicit Board(std::vector<std::string> args = {}, const char* firmware = TANKSIM_FIRMWARE_ELF)
        : process(TANKSIM_AVR, withFirmware(std::move(args), firmware)), line(process.device) {}

    static std::vector<std::string> withFirmware(std::vector<std::string> args,
                                                 const char* firmware) {
        args.insert(args.end(), {"--firmware", firmware, "--stdin"});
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
    // The emulator also checks that the firmware never sleeps with a byte or
    // a poll left to handle, which would leave it to the 16 ms timer.
    Board board({"--check-sleep"});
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
    const int status = board.process.stop(SIGTERM);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the firmware slept with work left (status " << status << ")";
}

// A byte that comes with a framing error (a wrong line speed, noise) is
// dropped, and so is the part of a command before it: what follows it is read
// afresh. The emulator gives the third byte of each write a framing error.
TEST(Firmware, ABrokenByteBreaksTheCommandAroundIt) {
    struct Case {
        const char* bytes;
        int replies;  // with the third byte broken
        const char* why;
    };
    Board board;
    for (const Case& c : {
             Case{"AD1AD1", 1, "the broken '1' completed a poll"},
             Case{"ADx1AD1", 1, "the part before the broken byte was kept"},
             Case{"AD?AD1", 1, "the command after the broken byte was lost"},
             Case{"Lu\x80z_ONAD1", 1, "a broken byte inside a lamp command"},
         }) {
        SCOPED_TRACE(c.bytes);
        board.process.type("framing-error 3\n");
        ASSERT_EQ(board.process.waitForLine("framing error"), "framing error on byte 3 from now");
        board.line.write(c.bytes);
        std::string got = board.line.readReplies(c.replies);
        got += board.line.read(16, 300);  // and nothing more
        std::string want;
        for (int k = 0; k < c.replies; ++k) want += reply(512);
        EXPECT_EQ(got, want) << c.why;
    }
    // The lamp command with a broken byte inside did not switch the lamp;
    // a whole one does.
    EXPECT_EQ(board.process.waitForLine("lamp", 300), "");
    board.line.write("Luz_ONAD1");
    EXPECT_EQ(board.line.readReplies(1), reply(512));
    EXPECT_EQ(board.process.waitForLine("lamp"), "lamp on");
}

// Round trips of single polls, for the record; the wire alone takes 3 + 4
// bytes of 10 bits at 9600 baud, 7.3 ms.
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
    board.process.type("framing-error x\n");
    EXPECT_EQ(board.process.waitForLine("not a"), "not a byte count: x");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--firmware", "/nonexistent.elf"},
          {"--bootloader", "/nonexistent.hex"},
          {"--bootloader", TANKSIM_FIRMWARE_ELF}}) {  // no Intel HEX
        const int status = BoardProcess(TANKSIM_AVR, args).stop(0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << args[1];
    }
    const int status = BoardProcess(TANKSIM_AVR, {"--bootloader"}).stop(0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2);
    // A blank chip has its bootloader and no program; a program the
    // emulator can read is ELF or Intel HEX that fits the flash.
    test::ScratchDir scratch;
    const std::string text = scratch.file("notes.txt"), big = scratch.file("big.hex"),
                      small = scratch.file("small.hex");
    std::ofstream(text) << "not a program\n";
    test::writeHex(big, {avr::HexChunk{0x7ff0, std::vector<std::uint8_t>(32, 0)}});
    test::writeHex(small, {test::avrCode({test::rjmpHere})});
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    for (const Case& c : {
             Case{{"--blank"}, 2},
             Case{{"--blank", "--bootloader", TANKSIM_OPTIBOOT_HEX, "--firmware",
                   TANKSIM_FIRMWARE_ELF},
                  2},
             Case{{"--firmware", text}, 1}, Case{{"--firmware", big}, 1},
             Case{{"--firmware", small, "--check-sleep"}, 1},  // no symbols to check
         }) {
        const int s = BoardProcess(TANKSIM_AVR, c.args).stop(0);
        EXPECT_TRUE(WIFEXITED(s) && WEXITSTATUS(s) == c.status) << c.args.back();
    }
}

// Debian's bootloader images for the ATmega328P, as Unos and Nanos have them.
struct Bootloader {
    const char* name;
    const char* hex;
};
const Bootloader optiboot{"optiboot", TANKSIM_OPTIBOOT_HEX};
const Bootloader oldNano{"ATmegaBOOT", TANKSIM_ATMEGABOOT_HEX};

void PrintTo(const Bootloader& b, std::ostream* os) { *os << b.name; }

bool installed(const Bootloader& b) {
    if (::access(b.hex, R_OK) == 0) return true;
    ADD_FAILURE() << b.hex << " is missing: install arduino-core-avr (./setup.sh does)";
    return false;
}

std::string fileText(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class BehindABootloader : public testing::TestWithParam<Bootloader> {};

// Each open of the port resets the chip into its bootloader, which hands over
// to the firmware after a while; polls sent every frame meanwhile go
// unanswered, and the first answer is a whole, right one.
TEST_P(BehindABootloader, AnswersAfterEachOpen) {
    if (!installed(GetParam())) return;
    BoardProcess board(TANKSIM_AVR, {"--firmware", TANKSIM_FIRMWARE_ELF, "--bootloader",
                                     GetParam().hex, "--volts", "5"});
    for (int open = 0; open < 2; ++open) {
        SCOPED_TRACE(open);
        const auto t0 = std::chrono::steady_clock::now();
        HostLine line(board.device);
        EXPECT_EQ(board.waitForLine("reset"), "reset (port opened)");
        const std::string got = line.pollUntilReply();
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                .count();
        ASSERT_NE(got.find('\r'), std::string::npos) << "no answer";
        EXPECT_EQ(got.substr(0, got.find('\r') + 1), reply(1023))
            << "bytes before the first answer";
        std::printf("[figures] %s: first answer %.0f ms after the port opened\n", GetParam().name,
                    ms);
        // From then on every poll is answered.
        line.read(1 << 16, 200);
        line.write("AD1");
        EXPECT_EQ(line.readReplies(1), reply(1023));
        ::close(line.fd);
        line.fd = -1;
        EXPECT_EQ(board.waitForLine("port"), "port closed");
    }
}

// A main loop that stops comes back by itself, whatever the bootloader: the
// watchdog restarts the firmware without resetting the chip, so the old
// bootloader never sees the watchdog flag it cannot clear. The lamp keeps its
// state through it.
TEST_P(BehindABootloader, RecoversFromAHang) {
    if (!installed(GetParam())) return;
    Board board({"--bootloader", GetParam().hex}, TANKSIM_FIRMWARE_HANG_ELF);
    EXPECT_EQ(board.process.waitForLine("reset"), "reset (port opened)");
    board.line.write("Luz_ON");
    EXPECT_EQ(board.process.waitForLine("lamp on"), "lamp on");
    std::string got;
    for (int k = 0; k < 500 && got.empty(); ++k) {  // until the firmware has taken over
        board.line.write("AD1");
        got = board.line.read(64, 60);
    }
    ASSERT_FALSE(got.empty()) << "the firmware never answered";
    board.line.read(1 << 16, 200);
    while (!board.process.readLine(100).empty()) {
    }

    board.line.write("\x03");  // the test build's main loop stops here
    board.line.write("AD1");
    EXPECT_EQ(board.line.read(1, 200), "") << "the main loop did not stop";
    got.clear();
    for (int k = 0; k < 500 && got.empty(); ++k) {
        board.line.write("AD1");
        got = board.line.read(64, 60);
    }
    ASSERT_FALSE(got.empty()) << "the board did not come back from the hang";
    board.line.read(1 << 16, 200);
    board.line.write("AD1");
    EXPECT_EQ(board.line.readReplies(1), reply(512));
    for (std::string line; !(line = board.process.readLine(300)).empty();) {
        EXPECT_NE(line, "lamp off") << "the restart switched the lamp off";
        EXPECT_NE(line, "reset (watchdog)");
    }
}

// Each open resets the chip as the board's DTR line does (EXTRF), which
// optiboot takes as the sign to stay: its lamp flashes before the firmware
// starts. Any other reset sends it straight on to the firmware.
TEST_P(BehindABootloader, FlashesTheBootloadersLampOnEachOpen) {
    if (!installed(GetParam())) return;
    BoardProcess board(TANKSIM_AVR, {"--bootloader", GetParam().hex});
    for (int open = 0; open < 2; ++open) {
        SCOPED_TRACE(open);
        HostLine line(board.device);
        EXPECT_EQ(board.waitForLine("reset (port"), "reset (port opened)");
        EXPECT_EQ(board.waitForLine("lamp on"), "lamp on");
        EXPECT_EQ(board.waitForLine("lamp off"), "lamp off");
        const std::string got = line.pollUntilReply();
        EXPECT_NE(got.find(reply(512)), std::string::npos) << "the firmware did not follow";
        ::close(line.fd);
        line.fd = -1;
        EXPECT_EQ(board.waitForLine("port"), "port closed");
    }
}

INSTANTIATE_TEST_SUITE_P(Debian, BehindABootloader, testing::Values(optiboot, oldNano),
                         [](const testing::TestParamInfo<Bootloader>& info) {
                             return std::string(info.param.name);
                         });

TEST(Firmware, RecoversFromAHangWithoutABootloader) {
    Board board({}, TANKSIM_FIRMWARE_HANG_ELF);
    EXPECT_EQ(board.poll(), reply(512));
    board.line.write("\x03");
    board.line.write("AD1");
    EXPECT_EQ(board.line.read(1, 200), "") << "the main loop did not stop";
    std::string got;
    for (int k = 0; k < 500 && got.empty(); ++k) {
        board.line.write("AD1");
        got = board.line.read(64, 60);
    }
    EXPECT_FALSE(got.empty()) << "the board did not come back from the hang";
}

// The line runs at the speed the program sets: at the firmware's own its
// polls are answered; at any other the firmware reads them broken and
// answers none, until the program sets the right speed.
TEST(Firmware, AnswersOnlyAtItsOwnLineSpeed) {
    struct Case {
        const char* firmware;
        speed_t speed;
        speed_t own;  // the firmware's
        const char* name;
    };
    for (const Case& c : {
             Case{TANKSIM_FIRMWARE_ELF, B9600, B9600, "9600 at 9600"},
             Case{TANKSIM_FIRMWARE_ELF, B115200, B9600, "9600 at 115200"},
             Case{TANKSIM_FIRMWARE_ELF, B19200, B9600, "9600 at 19200"},
             Case{TANKSIM_FIRMWARE_ELF, B4800, B9600, "9600 at 4800"},
             Case{TANKSIM_FIRMWARE_115200_ELF, B115200, B115200, "115200 at 115200"},
             Case{TANKSIM_FIRMWARE_115200_ELF, B57600, B115200, "115200 at 57600"},
             Case{TANKSIM_FIRMWARE_115200_ELF, B9600, B115200, "115200 at 9600"},
         }) {
        SCOPED_TRACE(c.name);
        BoardProcess board(TANKSIM_AVR, {"--firmware", c.firmware});
        HostLine line(board.device, c.speed);
        std::string got;
        line.write("Luz_ON");
        for (int frame = 0; frame < 10; ++frame) {
            line.write("AD1");
            got += line.read(256, 60);
        }
        got += line.read(1 << 12, 300);
        if (c.speed == c.own) {
            EXPECT_EQ(got.substr(0, 4), reply(512));
            EXPECT_EQ(board.waitForLine("lamp"), "lamp on");
            continue;
        }
        EXPECT_EQ(got.find(reply(512)), std::string::npos) << "answered at a wrong speed";
        line.setSpeed(c.own);
        line.write("AD1");
        EXPECT_EQ(line.readReplies(1), reply(512)) << "not answered at its own speed";
        // The lamp command went before that poll: had it been read, its
        // line would be out by now.
        for (std::string out; !(out = board.readLine(300)).empty();)
            EXPECT_NE(out, "lamp on") << "a lamp command read at a wrong speed";
    }
}

// The other way: what the chip sends at 9600 baud reaches a program at
// 115200 as a UART there reads it, one NUL for each run of low bits.
TEST(Firmware, SendsBrokenBytesToAProgramAtAnotherSpeed) {
    // A program (Intel HEX, no bootloader) that sends 0xFF at 9600 baud
    // without end: UBRR0 = 103, transmitter on, then each time the data
    // register is empty, the next byte. Its one low bit, the start bit, lets
    // a receiver find each byte again, as after the line's change of speed
    // (a stream that alternates its bits, as 'U' does, can be read out of
    // step for good).
    const std::vector<std::uint16_t> sender = {
        0xE607, 0x9300, 0x00C4,  // ldi r16, 103; sts UBRR0L, r16
        0xE008, 0x9300, 0x00C1,  // ldi r16, 1 << TXEN0; sts UCSR0B, r16
        0xEF1F,                  // ldi r17, 0xff
        0x9100, 0x00C0,          // loop: lds r16, UCSR0A
        0xFF05, 0xCFFC,          // sbrs r16, UDRE0; rjmp loop
        0x9310, 0x00C6,          // sts UDR0, r17
        0xCFF9,                  // rjmp loop
    };
    test::ScratchDir scratch;
    const std::string hex = scratch.file("sender.hex");
    test::writeHex(hex, {test::avrCode(sender)});
    BoardProcess board(TANKSIM_AVR, {"--firmware", hex});
    HostLine line(board.device, B9600);
    // What the chip sent before the line was set to 9600 comes broken: from
    // a run of clean bytes on, the rest is clean.
    const std::string run(16, '\xff');
    std::string lead;
    while (lead.size() < 100000 && lead.find(run) == std::string::npos) {
        const std::string more = line.read(64);
        if (more.empty()) break;
        lead += more;
    }
    ASSERT_NE(lead.find(run), std::string::npos) << "no clean bytes at 9600";
    const std::string clean = line.read(200);
    EXPECT_EQ(clean, std::string(200, '\xff'));
    // 0xFF is 0 11111111 1 on the wire, start bit to stop bit: one low bit,
    // longer than a whole frame at 115200, read as a NUL.
    line.setSpeed(B115200);
    std::string broken = line.read(3000);
    broken.erase(0, broken.rfind('\xff') + 1);  // what left before the change
    EXPECT_GE(broken.size(), 2000u);
    EXPECT_EQ(broken, std::string(broken.size(), '\0'));
}

// The line between two ends at different speeds, on its own: a UART's
// receiver that finds each start bit by its edge and samples the middles of
// the bits at its own speed.
TEST(SerialWire, ReadsWhatAReceiverAtItsSpeedReads) {
    constexpr double clock = 16e6;
    struct Case {
        double sent, read;  // baud
        std::string bytes;
        std::vector<std::pair<int, bool>> got;  // byte, framing error
        const char* why;
    };
    const std::vector<std::pair<int, bool>> threeNuls = {{0, true}, {0, true}, {0, true}};
    for (const Case& c : {
             Case{9600, 9600, "AD1", {{'A', false}, {'D', false}, {'1', false}}, "the same speed"},
             Case{9600 * 1.035,
                  9600,
                  "AD1",
                  {{'A', false}, {'D', false}, {'1', false}},
                  "3.5 % apart, within a bit's half over the frame"},
             // 'A': low runs at bits 0, 2..6 and 8, each longer than a frame.
             Case{9600, 115200, "A", threeNuls, "twelve times as fast"},
             // 0x00 at twice the speed: the samples fall on every other bit,
             // the last four data samples on the stop bit and the idle line.
             Case{115200, 57600, std::string(1, '\0'), {{0xF8, false}}, "half as fast"},
             // 0x55 at twice the speed: each edge's middle sample finds the
             // line high again, no start bit.
             Case{115200, 57600, "U", {}, "no start bit held long enough"},
         }) {
        SCOPED_TRACE(c.why);
        avr::Wire wire;
        for (char b : c.bytes) wire.send(static_cast<std::uint8_t>(b), 0, clock / c.sent);
        std::vector<std::pair<int, bool>> got;
        wire.receive(1e9, clock / c.read,
                     [&](std::uint8_t byte, bool fe) { got.emplace_back(byte, fe); });
        EXPECT_EQ(got, c.got);
    }
    // Every byte value back to back, at the same speed.
    avr::Wire wire;
    for (int b = 0; b < 256; ++b) wire.send(static_cast<std::uint8_t>(b), 0, 100);
    std::vector<int> got;
    wire.receive(1e9, 100, [&](std::uint8_t byte, bool fe) {
        EXPECT_FALSE(fe) << byte;
        got.push_back(byte);
    });
    ASSERT_EQ(got.size(), 256u);
    for (int b = 0; b < 256; ++b) EXPECT_EQ(got[static_cast<std::size_t>(b)], b);
}

TEST(SerialWire, HandsOverAByteOnceItsStopBitHasBeenSampled) {
    avr::Wire wire;
    EXPECT_EQ(wire.send('A', 1000, 10), 1100);
    EXPECT_EQ(wire.send('B', 0, 10), 1200) << "the second frame waits for the first";
    std::string got;
    auto take = [&](std::uint8_t byte, bool) { got += static_cast<char>(byte); };
    wire.receive(1094, 10, take);
    EXPECT_EQ(got, "") << "before the middle of the first stop bit";
    wire.receive(1096, 10, take);
    EXPECT_EQ(got, "A");
    wire.receive(1196, 10, take);
    EXPECT_EQ(got, "AB");
    EXPECT_TRUE(wire.empty()) << "the frames read stay on the wire";
}

TEST(SerialWire, TellsTheSameSpeedFromAnother) {
    struct Case {
        double a, b;
        bool same;
    };
    for (const Case& c : {
             Case{115200, 117647, true},  // optiboot's UBRR 16 with U2X
             Case{57600, 58824, true},    // the old bootloader's UBRR 16
             Case{9600, 9615, true},      // the firmware's UBRR 103
             Case{115200, 111111, true},  // UBRR 8 without U2X, 3.5 % slow
             Case{115200, 57600, false},  // the wrong bootloader
             Case{9600, 115200, false},   //
             Case{57600, 52632, false},   // 8.6 %
             Case{0, 9600, false},        // a line hung up
         })
        EXPECT_EQ(avr::Wire::sameSpeed(c.a, c.b), c.same) << c.a << " " << c.b;
    EXPECT_EQ(avr::baudOf(B9600), 9600);
    EXPECT_EQ(avr::baudOf(B115200), 115200);
    EXPECT_EQ(avr::baudOf(B0), 0);
}

// Bootloader images in Intel HEX, read by the emulator's own reader.
TEST(IntelHex, ReadsDebiansBootloaders) {
    for (const Bootloader& b : {optiboot, oldNano}) {
        if (!installed(b)) continue;
        const avr::HexImage image = avr::readIntelHex(fileText(b.hex));
        EXPECT_EQ(image.error, "") << b.name;
        // optiboot ends with a start-address record (type 03), which names no
        // bytes; it is built 20 bytes past the end of the 32 KiB flash.
        EXPECT_EQ(image.low(), b.hex == optiboot.hex ? 0x7E00u : 0x7800u) << b.name;
        EXPECT_EQ(image.high(), b.hex == optiboot.hex ? 0x8014u : 0x7DC8u) << b.name;
    }
}

TEST(IntelHex, ReadsRecordsAndRefusesBrokenOnes) {
    struct Case {
        const char* text;
        const char* error;  // empty: read
    };
    for (const Case& c : {
             Case{":020000001122CB\n:00000001FF\n", ""},
             Case{":020000001122CB\r\n:0400000300007E007B\r\n:00000001FF\r\n", ""},
             Case{":020000001122CC\n:00000001FF\n", "line 1: bad checksum"},
             Case{":020000001122CB\n", "no end-of-file record"},
             Case{"0200000011224B\n:00000001FF\n", "line 1: no ':' at the start"},
             Case{":030000001122CA\n:00000001FF\n",
                  "line 1: the length does not match the byte count"},
             Case{":020000001122G4\n:00000001FF\n", "line 1: not a record"},
             Case{":00000001FF\n:020000001122CB\n",
                  "line 2: a record after the end-of-file record"},
             Case{":020000061122C5\n:00000001FF\n", "line 1: unknown record type 6"},
         }) {
        EXPECT_EQ(avr::readIntelHex(c.text).error, c.error) << c.text;
    }
    // Extended addresses move the records that follow; a record that goes on
    // where the last ended joins it.
    const avr::HexImage image = avr::readIntelHex(
        ":020000021000EC\n:02000000AABB99\n:02000200CCDD53\n"
        ":020000040001F9\n:01000000EE11\n:00000001FF\n");
    ASSERT_EQ(image.error, "");
    ASSERT_EQ(image.chunks.size(), 2u);
    EXPECT_EQ(image.chunks[0].address, 0x10000u);
    EXPECT_EQ(image.chunks[0].bytes, (std::vector<std::uint8_t>{0xAA, 0xBB, 0xCC, 0xDD}));
    EXPECT_EQ(image.chunks[1].address, 0x10000u);
    EXPECT_EQ(image.chunks[1].bytes, (std::vector<std::uint8_t>{0xEE}));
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
