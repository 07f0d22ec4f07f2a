// Flashing the emulated board through its bootloader with avrdude, a client
// of the bootloaders' protocol (STK500 version 1) that this project did not
// write, as a real Uno or Nano is flashed: it must fail where such a board
// fails.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/board/avr_code.h"
#include "tests/link/board_process.h"
#include "tests/support/scratch_dir.h"
#include "tools/avr/intelhex.h"

namespace tsim {
namespace {

using test::BoardProcess;
using test::HostLine;

constexpr std::uint32_t flashSize = 0x8000, pageSize = 128;

struct Bootloader {
    const char* name;
    const char* hex;
    int baud;                 // the speed it speaks
    std::uint32_t bootStart;  // its boot section
};
const Bootloader optiboot{"optiboot", TANKSIM_OPTIBOOT_HEX, 115200, 0x7E00};
const Bootloader oldNano{"ATmegaBOOT", TANKSIM_ATMEGABOOT_HEX, 57600, 0x7800};

void PrintTo(const Bootloader& b, std::ostream* os) { *os << b.name; }
std::string bootloaderName(const testing::TestParamInfo<Bootloader>& info) {
    return info.param.name;
}

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The flash as a file in Intel HEX fills it: 0xFF where it names no byte.
std::vector<std::uint8_t> flashImage(const std::string& hexPath) {
    const avr::HexImage image = avr::readIntelHex(fileText(hexPath));
    EXPECT_EQ(image.error, "") << hexPath;
    std::vector<std::uint8_t> flash(flashSize, 0xff);
    for (const avr::HexChunk& c : image.chunks)
        for (std::size_t k = 0; k < c.bytes.size(); ++k)
            if (c.address + k < flashSize) flash[c.address + k] = c.bytes[k];
    return flash;
}

// avrdude from the system's PATH; empty when it is not installed.
std::string avrdudePath() {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const std::string candidate = dir + "/avrdude";
        if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

struct AvrdudeRun {
    int status = -1;  // the wait status; -1 when it had to be killed
    std::string output;
    double seconds = 0;
    bool succeeded() const { return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0; }
};

// avrdude as a Uno or Nano is flashed (-c arduino -p m328p) on the board's
// device at `baud`, with `args` after; killed if it runs longer than a
// generous time-out, which fails the test. Its messages go to a file in
// `scratch`.
AvrdudeRun avrdude(const test::ScratchDir& scratch, const std::string& device, int baud,
                   std::vector<std::string> args) {
    std::vector<std::string> command = {
        avrdudePath(), "-c", "arduino", "-p", "m328p", "-P", device, "-b", std::to_string(baud)};
    command.insert(command.end(), args.begin(), args.end());
    const std::string log = scratch.file("avrdude.log");
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    AvrdudeRun run;
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = test::spawn(command, {}, -1, out, out);
    ::close(out);
    const std::optional<int> status = test::waitExit(pid, 120000);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (status) {
        run.status = *status;
    } else {
        test::stopChild(pid);
        ADD_FAILURE() << "avrdude did not end";
    }
    run.output = fileText(log);
    return run;
}

#define SKIP_WITHOUT_AVRDUDE()                              \
    if (avrdudePath().empty())                              \
    GTEST_SKIP() << "avrdude is not installed (./setup.sh " \
                    "installs it)"

// Opens the port, which resets the chip, and polls it as the program does,
// once a frame, until the first reply has come whole or 30 s have passed.
std::string firstReply(BoardProcess& board, speed_t speed) {
    HostLine line(board.device, speed);
    EXPECT_EQ(board.waitForLine("reset (port"), "reset (port opened)");
    const std::string got = line.pollUntilReply();
    ::close(line.fd);
    line.fd = -1;
    EXPECT_EQ(board.waitForLine("port"), "port closed");
    return got.substr(0, got.find('\r') + 1);
}

std::string writeFlash(const std::string& hex) { return "flash:w:" + hex + ":i"; }

// The bootloaders' sync (STK_GET_SYNC, CRC_EOP) and its answer (STK_INSYNC,
// STK_OK).
const std::string getSync = "\x30\x20", inSyncOk = "\x14\x10";

// avrdude at `baud` finds no bootloader and writes nothing: up to its close
// the chip takes no page. Returns the lines the board printed till then.
std::vector<std::string> findsNoBootloader(const test::ScratchDir& scratch, BoardProcess& board,
                                           int baud) {
    const AvrdudeRun run =
        avrdude(scratch, board.device, baud,
                {"-x", "attempts=1", "-U", writeFlash(TANKSIM_FIRMWARE_115200_HEX)});
    EXPECT_FALSE(run.succeeded()) << run.output;
    EXPECT_NE(run.output.find("not in sync"), std::string::npos) << run.output;
    std::vector<std::string> lines;
    for (std::string line; (line = board.readLine()) != "port closed";) {
        if (line.empty()) {
            ADD_FAILURE() << "no close seen";
            break;
        }
        EXPECT_EQ(line.rfind("flash written", 0), std::string::npos) << line;
        lines.push_back(line);
    }
    return lines;
}

// A bootloader's speed on the host's end of the line.
speed_t lineSpeed(const Bootloader& b) { return b.baud == 115200 ? B115200 : B57600; }

class Flashing : public testing::TestWithParam<Bootloader> {};

// Behind each bootloader at its speed: the 115200-baud firmware written over
// the 9600-baud one and verified; the chip runs it from the next open on.
TEST_P(Flashing, WritesAndVerifiesTheFirmwareThatRunsFromTheNextOpen) {
    SKIP_WITHOUT_AVRDUDE();
    const Bootloader& b = GetParam();
    test::ScratchDir scratch;
    BoardProcess board(TANKSIM_AVR, {"--bootloader", b.hex, "--volts", "5"});
    EXPECT_EQ(firstReply(board, B9600), "1023\r") << "the 9600-baud firmware before";

    const AvrdudeRun run =
        avrdude(scratch, board.device, b.baud, {"-U", writeFlash(TANKSIM_FIRMWARE_115200_HEX)});
    ASSERT_TRUE(run.succeeded()) << run.output;
    EXPECT_NE(run.output.find("bytes of flash verified"), std::string::npos) << run.output;
    const avr::HexImage image = avr::readIntelHex(fileText(TANKSIM_FIRMWARE_115200_HEX));
    const std::uint32_t pages = (image.high() + pageSize - 1) / pageSize;
    EXPECT_EQ(board.waitForLine("flash written"),
              "flash written (" + std::to_string(pages) + " pages)");
    std::printf("[figures] avrdude wrote and verified %u bytes behind %s at %d baud in %.2f s\n",
                image.high(), b.name, b.baud, run.seconds);

    EXPECT_EQ(firstReply(board, B115200), "1023\r") << "the 115200-baud firmware after";
}

// At any other speed the bootloader reads the bytes broken and avrdude finds
// no bootloader; nothing is written.
TEST(FlashingAtAWrongSpeed, FindsNoBootloaderAndWritesNothing) {
    SKIP_WITHOUT_AVRDUDE();
    struct Case {
        Bootloader bootloader;
        int baud;
    };
    for (const Case& c : {Case{optiboot, 57600}, Case{optiboot, 9600}, Case{oldNano, 115200},
                          Case{oldNano, 19200}}) {
        SCOPED_TRACE(std::string(c.bootloader.name) + " at " + std::to_string(c.baud));
        test::ScratchDir scratch;
        BoardProcess board(TANKSIM_AVR, {"--bootloader", c.bootloader.hex});
        findsNoBootloader(scratch, board, c.baud);
    }
}

// The boot section is locked from its first page to its last: a file that
// reaches into it writes the rest, up to the page just below it, fails its
// verify at the section's first byte, and leaves the bootloader as it was,
// which answers afterwards; the flash read back shows both.
TEST_P(Flashing, RefusesTheBootSectionAndKeepsTheBootloader) {
    SKIP_WITHOUT_AVRDUDE();
    const Bootloader& b = GetParam();
    test::ScratchDir scratch;
    // The 9600-baud firmware, the last page below the boot section, and the
    // boot section's first and last pages.
    avr::HexImage image = avr::readIntelHex(fileText(TANKSIM_FIRMWARE_HEX));
    ASSERT_EQ(image.error, "");
    for (const std::uint32_t page : {b.bootStart - pageSize, b.bootStart, flashSize - pageSize}) {
        avr::HexChunk chunk{page, {}};
        for (std::uint32_t k = 0; k < pageSize; ++k)
            chunk.bytes.push_back(static_cast<std::uint8_t>(page / pageSize + k));
        image.chunks.push_back(chunk);
    }
    const std::string file = scratch.file("into-boot.hex");
    test::writeHex(file, image.chunks);
    const std::vector<std::uint8_t> wanted = flashImage(file);

    BoardProcess board(TANKSIM_AVR, {"--bootloader", b.hex, "--blank"});
    const AvrdudeRun run = avrdude(scratch, board.device, b.baud, {"-U", writeFlash(file)});
    EXPECT_FALSE(run.succeeded()) << run.output;
    char where[32];
    std::snprintf(where, sizeof where, "at addr 0x%04x", b.bootStart);
    EXPECT_NE(run.output.find("verification mismatch"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(where), std::string::npos) << run.output;
    EXPECT_EQ(board.waitForLine("boot section locked").rfind("boot section locked (", 0), 0u);

    const std::string readBack = scratch.file("flash.bin");
    const AvrdudeRun read =
        avrdude(scratch, board.device, b.baud, {"-U", "flash:r:" + readBack + ":r"});
    ASSERT_TRUE(read.succeeded()) << read.output;
    const std::string flash = fileText(readBack);
    ASSERT_EQ(flash.size(), flashSize);
    const std::vector<std::uint8_t> bootloader = flashImage(b.hex);
    for (std::uint32_t a = 0; a < flashSize; ++a) {
        const std::uint8_t want = a < b.bootStart ? wanted[a] : bootloader[a];
        ASSERT_EQ(static_cast<std::uint8_t>(flash[a]), want) << "at 0x" << std::hex << a;
    }
    EXPECT_EQ(firstReply(board, B9600), "512\r") << "the firmware written below the boot section";
}

// Two small programs over the vectors where the bootloaders hand over (the
// reset vector, and the next one, where Debian's optiboot lands through the
// end of the flash): one that stays there, lamp off, and one that slides past
// them and switches the lamp on.
// The chip starts the program written, not the one the flash held: a
// bootloader that jumps past the flash's end lands in the new one too.
TEST_P(Flashing, StartsTheProgramWrittenThroughItsVectors) {
    SKIP_WITHOUT_AVRDUDE();
    const Bootloader& b = GetParam();
    test::ScratchDir scratch;
    const std::string stays = scratch.file("stays.hex"), lamp = scratch.file("lamp.hex");
    test::writeHex(stays, {test::avrCode(std::vector<std::uint16_t>(16, test::rjmpHere))});
    std::vector<std::uint16_t> lampOn(10, test::nop);
    lampOn.insert(lampOn.end(), {test::sbiDdrb5, test::sbiPortb5, test::rjmpHere});
    test::writeHex(lamp, {test::avrCode(lampOn)});

    BoardProcess board(TANKSIM_AVR, {"--bootloader", b.hex, "--firmware", stays});
    const AvrdudeRun run = avrdude(scratch, board.device, b.baud, {"-U", writeFlash(lamp)});
    ASSERT_TRUE(run.succeeded()) << run.output;
    EXPECT_EQ(board.waitForLine("flash written"), "flash written (1 pages)");
    EXPECT_EQ(board.waitForLine("lamp on"), "lamp on") << "the new program did not start";
}

// A board with its bootloader alone answers no poll; once flashed, it does.
TEST_P(Flashing, BringsABlankBoardToLife) {
    SKIP_WITHOUT_AVRDUDE();
    const Bootloader& b = GetParam();
    test::ScratchDir scratch;
    BoardProcess board(TANKSIM_AVR, {"--bootloader", b.hex, "--blank"});
    {
        HostLine line(board.device);
        EXPECT_EQ(board.waitForLine("reset (port"), "reset (port opened)");
        std::string got;
        for (int frame = 0; frame < 50; ++frame) {  // 3 s of polls, well past the bootloader
            line.write("AD1");
            got += line.read(64, 60);
        }
        EXPECT_EQ(got, "") << "a blank board answered";
    }
    EXPECT_EQ(board.waitForLine("port"), "port closed");
    const AvrdudeRun run =
        avrdude(scratch, board.device, b.baud, {"-U", writeFlash(TANKSIM_FIRMWARE_HEX)});
    ASSERT_TRUE(run.succeeded()) << run.output;
    EXPECT_EQ(firstReply(board, B9600), "512\r");
}

// The faults a board may have, which a flasher must tell apart.

// Bytes on the line after each reset, before the bootloader answers: they
// come first after the open's reset and the button's, the sync is answered
// after them, and avrdude, which drains the line before its sync, flashes.
TEST_P(Flashing, SendsTheNoiseAfterEachResetAndAnswersTheSyncAfterIt) {
    SKIP_WITHOUT_AVRDUDE();
    const Bootloader& b = GetParam();
    test::ScratchDir scratch;
    const std::string noise = "\r\n512\r\n\xfe";
    BoardProcess board(TANKSIM_AVR,
                       {"--bootloader", b.hex, "--noise", "0d0a3531320d0afe", "--stdin"});
    {
        HostLine line(board.device, lineSpeed(b));
        EXPECT_EQ(board.waitForLine("reset (port"), "reset (port opened)");
        EXPECT_EQ(line.read(noise.size(), 5000), noise) << "after the open";
        ASSERT_TRUE(line.write(getSync));
        EXPECT_EQ(line.read(2, 5000), inSyncOk);
        board.type("reset\n");
        EXPECT_EQ(board.waitForLine("reset (b"), "reset (button)");
        EXPECT_EQ(line.read(noise.size(), 5000), noise) << "after the button";
        ASSERT_TRUE(line.write(getSync));
        EXPECT_EQ(line.read(2, 5000), inSyncOk);
    }
    EXPECT_EQ(board.waitForLine("port"), "port closed");
    const AvrdudeRun run =
        avrdude(scratch, board.device, b.baud, {"-U", writeFlash(TANKSIM_FIRMWARE_115200_HEX)});
    EXPECT_TRUE(run.succeeded()) << run.output;
}

// A page that reads back wrong after every write: the verify fails at the
// same byte each time, which the flash read back holds inverted, and nowhere
// else.
TEST_P(Flashing, StoresTheCorruptByteWrongAfterEveryWriteOfItsPage) {
    SKIP_WITHOUT_AVRDUDE();
    const Bootloader& b = GetParam();
    test::ScratchDir scratch;
    constexpr std::uint32_t bad = 0x0105;
    BoardProcess board(TANKSIM_AVR, {"--bootloader", b.hex, "--blank", "--corrupt-page", "261"});
    for (int attempt = 1; attempt <= 2; ++attempt) {
        SCOPED_TRACE("write " + std::to_string(attempt));
        const AvrdudeRun run =
            avrdude(scratch, board.device, b.baud, {"-U", writeFlash(TANKSIM_FIRMWARE_HEX)});
        EXPECT_FALSE(run.succeeded()) << run.output;
        EXPECT_NE(run.output.find("verification mismatch"), std::string::npos) << run.output;
        EXPECT_NE(run.output.find("at addr 0x0105"), std::string::npos) << run.output;
        EXPECT_EQ(board.waitForLine("byte "), "byte 0x0105 stored wrong (1 writes)");
    }
    const std::string readBack = scratch.file("flash.bin");
    const AvrdudeRun read =
        avrdude(scratch, board.device, b.baud, {"-U", "flash:r:" + readBack + ":r"});
    ASSERT_TRUE(read.succeeded()) << read.output;
    const std::string flash = fileText(readBack);
    const std::vector<std::uint8_t> wanted = flashImage(TANKSIM_FIRMWARE_HEX);
    ASSERT_EQ(flash.size(), flashSize);
    for (std::uint32_t a = 0; a < b.bootStart; ++a) {
        const std::uint8_t want = a == bad ? static_cast<std::uint8_t>(~wanted[a]) : wanted[a];
        ASSERT_EQ(static_cast<std::uint8_t>(flash[a]), want) << "at 0x" << std::hex << a;
    }
}

// A missed reset: the open leaves the firmware running, which answers at
// once; avrdude finds no bootloader and writes nothing; the reset button
// then brings the bootloader, which answers the sync.
TEST_P(Flashing, MissesTheResetOnOpenAndTheButtonStillResets) {
    SKIP_WITHOUT_AVRDUDE();
    const Bootloader& b = GetParam();
    test::ScratchDir scratch;
    BoardProcess board(TANKSIM_AVR,
                       {"--bootloader", b.hex, "--volts", "5", "--no-reset", "--stdin"});
    {
        HostLine line(board.device, B9600);
        EXPECT_EQ(board.waitForLine("port opened"), "port opened (no reset)");
        const std::string got = line.pollUntilReply(5);
        EXPECT_EQ(got.substr(0, got.find('\r') + 1), "1023\r") << "the firmware, still running";
    }
    EXPECT_EQ(board.waitForLine("port"), "port closed");
    for (const std::string& line : findsNoBootloader(scratch, board, b.baud))
        EXPECT_EQ(line.rfind("reset", 0), std::string::npos) << line;
    HostLine line(board.device, lineSpeed(b));
    EXPECT_EQ(board.waitForLine("port opened"), "port opened (no reset)");
    line.read(4096, 200);  // the firmware's last bytes, if any
    board.type("reset\n");
    EXPECT_EQ(board.waitForLine("reset (b"), "reset (button)");
    ASSERT_TRUE(line.write(getSync));
    EXPECT_EQ(line.read(2, 5000), inSyncOk);
}

INSTANTIATE_TEST_SUITE_P(Debian, Flashing, testing::Values(optiboot, oldNano), bootloaderName);

// The fault options take only what they can mean, and only behind a
// bootloader.
TEST(FaultOptions, RefusesBadValuesAndFaultsWithoutABootloader) {
    struct Case {
        std::vector<std::string> args;
        const char* says;
    };
    const std::string boot = TANKSIM_OPTIBOOT_HEX;
    const Case cases[] = {
        {{"--bootloader", boot, "--noise", "abc"}, "Usage: tanksim-avr"},
        {{"--bootloader", boot, "--noise", "zz"}, "Usage: tanksim-avr"},
        {{"--bootloader", boot, "--noise", ""}, "Usage: tanksim-avr"},
        {{"--bootloader", boot, "--noise"}, "Usage: tanksim-avr"},
        {{"--bootloader", boot, "--corrupt-page", "0x8000"}, "Usage: tanksim-avr"},
        {{"--bootloader", boot, "--corrupt-page", "-1"}, "Usage: tanksim-avr"},
        {{"--bootloader", boot, "--corrupt-page", "12ab"}, "Usage: tanksim-avr"},
        {{"--bootloader", boot, "--corrupt-page", ""}, "Usage: tanksim-avr"},
        {{"--noise", "00"}, "--noise, --corrupt-page and --no-reset go with --bootloader"},
        {{"--corrupt-page", "0"}, "--noise, --corrupt-page and --no-reset go with --bootloader"},
        {{"--no-reset"}, "--noise, --corrupt-page and --no-reset go with --bootloader"},
    };
    test::ScratchDir scratch;
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& a : c.args) shown += " '" + a + "'";
        SCOPED_TRACE(shown);
        std::vector<std::string> command = {TANKSIM_AVR};
        command.insert(command.end(), c.args.begin(), c.args.end());
        const std::string log = scratch.file("stderr.log");
        const int err = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const pid_t pid = test::spawn(command, {}, -1, -1, err);
        ::close(err);
        const std::optional<int> status = test::waitExit(pid, 60000);
        if (!status) test::stopChild(pid);
        ASSERT_TRUE(status && WIFEXITED(*status)) << "it did not end";
        EXPECT_EQ(WEXITSTATUS(*status), 2);
        EXPECT_NE(fileText(log).find(c.says), std::string::npos) << fileText(log);
    }
}

}  // namespace
}  // namespace tsim
