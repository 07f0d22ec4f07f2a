// tanksim-board: a virtual controller board on a pseudo-terminal.
//
// It opens a pseudo-terminal, prints the device path for TANKSIM_COM1 and then
// plays the board: it decodes the unseparated command stream the program
// sends ("AD1" polls, "Luz_ON" and "Luz_OFF" for the lamp), answers every poll
// with a reading in decimal digits followed by CR LF, and reports the lamp
// whenever it changes. Two options play faulty boards instead.

#include <poll.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "link/protocol.h"
#include "tools/boardcommon/boardline.h"
#include "tools/boardcommon/boardtool.h"
#include "version.h"

namespace {

constexpr const char* usageHead =
    "Usage: tanksim-board [OPTION]...\n"
    "Play tanksim's controller board on a pseudo-terminal.\n"
    "\n"
    "Opens a pseudo-terminal, prints the device to use as TANKSIM_COM1 and\n"
    "answers each \"AD1\" poll with a reading followed by CR LF. It prints\n"
    "\"lamp on\" / \"lamp off\" when the lamp changes (\"Luz_ON\", \"Luz_OFF\")\n"
    "and the number of polls answered once a second while it changes. It runs\n"
    "until interrupted (Ctrl+C or SIGTERM).\n"
    "\n"
    "Options:\n"
    "  --value N        answer with N (0 to 65535; default 512, which sets the\n"
    "                   left jet to 20)\n"
    "  --sweep          answer with a reading sweeping slowly between 0 and 1024\n"
    "  --stdin          answer with the last number typed on standard input\n"
    "  --readings-per-second N  also send N readings a second without being asked\n"
    "  --flood-digits   send digits as fast as the line takes them and never\n"
    "                   end a reading: no carriage return, not even in answer\n"
    "                   to a poll (a faulty board; not with\n"
    "                   --readings-per-second)\n";
constexpr const char* usageTail =
    "\n"
    "Environment:\n"
    "  The board reads no variables. Start tanksim with TANKSIM_COM1 set to the\n"
    "  printed device (or TANKSIM_COM3, for the port the Setup button selects):\n"
    "  TANKSIM_COM1=/tmp/tanksim-board tanksim\n";

namespace protocol = tsim::protocol;

bool isDigits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), protocol::isDigit);
}

// A reading the board can send, as written on its command line or input:
// decimal digits for 0 to 65535.
bool parseReading(std::string_view s, unsigned short& reading) {
    if (!isDigits(s) || s.size() > 12) return false;
    const unsigned long value = std::stoul(std::string(s));
    if (value > 65535) return false;
    reading = static_cast<unsigned short>(value);
    return true;
}

// The bytes of the reply for `reading`, as the protocol writes it, then a line
// feed, so that a terminal on the line shows one reading to a line.
std::string replyFor(unsigned short reading) {
    char out[protocol::maxReplySize];
    std::string reply(out, protocol::formatReply(reading, out));
    return reply + '\n';
}

struct Options : tsim::tools::CommonOptions {
    unsigned short value = 512;
    bool sweep = false;
    long readingsPerSecond = 0;
    bool floodDigits = false;
};

bool takeOption(std::string_view a, tsim::tools::Arguments& args, Options& o) {
    if (a == "--value") {
        const char* v = args.value();
        if (!v || !parseReading(v, o.value)) return false;
    } else if (a == "--sweep") {
        o.sweep = true;
    } else if (a == "--readings-per-second") {
        const char* v = args.value();
        if (!v || !isDigits(v) || std::strlen(v) > 7) return false;
        o.readingsPerSecond = std::atol(v);
    } else if (a == "--flood-digits") {
        o.floodDigits = true;
    } else {
        return false;
    }
    return true;
}

// A flood of digits never ends a reading, so it sends no readings either.
bool valid(const Options& o) { return !(o.floodDigits && o.readingsPerSecond > 0); }

class Board {
public:
    explicit Board(Options o) : opt_(std::move(o)), reading_(opt_.value) {}

    int run() {
        if (const std::string error = pty_.open(opt_.link); !error.empty()) {
            std::fprintf(stderr, "tanksim-board: %s\n", error.c_str());
            return 1;
        }
        master_ = pty_.master();
        std::printf("%s\n", pty_.path().c_str());
        std::fflush(stdout);

        loop();

        report_.printCount();
        return 0;
    }

private:
    using Clock = std::chrono::steady_clock;

    static constexpr std::size_t outputLimit = 1 << 16;

    void loop() {
        const auto start = Clock::now();
        auto nextReport = start + std::chrono::seconds(1);
        long long unsolicited = 0;
        bool stdinOpen = opt_.fromStdin;
        while (!tsim::tools::stopRequested()) {
            const auto now = Clock::now();
            if (opt_.readingsPerSecond > 0) {
                const double elapsed = std::chrono::duration<double>(now - start).count();
                const long long due =
                    static_cast<long long>(elapsed * static_cast<double>(opt_.readingsPerSecond));
                for (; unsolicited < due; ++unsolicited) queue(replyFor(reading_));
            }
            if (opt_.floodDigits && out_.size() < 4096) out_.append(4096, '7');
            if (now >= nextReport) {
                report_.printCount();
                nextReport = now + std::chrono::seconds(1);
            }

            pollfd fds[2] = {{master_, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
            if (!out_.empty()) fds[0].events |= POLLOUT;
            int timeout = 1000;
            if (opt_.readingsPerSecond > 0) timeout = 1;
            if (::poll(fds, stdinOpen ? 2 : 1, timeout) < 0) {
                if (errno == EINTR) continue;
                std::perror("tanksim-board: poll");
                return;
            }
            if (fds[0].revents & POLLIN) receive();
            if (!out_.empty()) send();
            if (stdinOpen && (fds[1].revents & (POLLIN | POLLHUP))) stdinOpen = readStdin();
        }
    }

    void receive() {
        char buf[4096];
        const ssize_t n = ::read(master_, buf, sizeof buf);
        for (ssize_t k = 0; k < n; ++k) {
            switch (matcher_.push(buf[k])) {
                case protocol::Command::poll:
                    // A flooding board is deaf: its digits go on, no reading ends.
                    if (!opt_.floodDigits) queue(replyFor(nextReading()));
                    report_.count();
                    break;
                case protocol::Command::lampOn: report_.lamp(true); break;
                case protocol::Command::lampOff: report_.lamp(false); break;
                case protocol::Command::none: break;
            }
        }
    }

    void send() {
        const ssize_t n = ::write(master_, out_.data(), out_.size());
        if (n > 0) out_.erase(0, static_cast<std::size_t>(n));
    }

    // Replies wait while the program is not reading; past a limit the oldest
    // are dropped, as a real line would lose them.
    void queue(const std::string& bytes) {
        out_ += bytes;
        if (out_.size() > outputLimit) out_.erase(0, out_.size() - outputLimit);
    }

    unsigned short nextReading() const {
        if (!opt_.sweep) return reading_;
        const int phase = static_cast<int>(report_.counted() % 256);  // 128 polls up, 128 down
        return static_cast<unsigned short>(phase <= 128 ? phase * 8 : (256 - phase) * 8);
    }

    bool readStdin() {
        return input_.read([this](std::string_view text) {
            if (parseReading(text, reading_)) {
                std::printf("reading %u\n", static_cast<unsigned>(reading_));
            } else {
                std::printf("not a reading: %.*s\n", static_cast<int>(text.size()), text.data());
            }
            std::fflush(stdout);
        });
    }

    Options opt_;
    unsigned short reading_;
    tsim::tools::BoardLine pty_;
    int master_ = -1;
    protocol::CommandMatcher matcher_;
    std::string out_;
    tsim::tools::InputLines input_;
    tsim::tools::Report report_{"polls"};
};

}  // namespace

int main(int argc, char** argv) {
    return tsim::tools::boardMain<Board, Options>(argc, argv, takeOption, valid, usageHead,
                                                  usageTail, "tanksim-board " TANKSIM_VERSION);
}
