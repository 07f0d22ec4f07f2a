#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "link/protocol.h"
#include "link/session.h"
#include "link_events_table.h"
#include "tests/support/alloc_count.h"

namespace tsim {
namespace {

struct Row {
    int line = 0;
    std::int64_t at = 0;
    std::string event, arg, state, buttons, writes, silent;
    long baud = 0;
};

std::vector<Row> tableRows() {
    std::vector<Row> rows;
    std::istringstream in(linkEventsTable);
    std::string text;
    for (int line = 1; std::getline(in, text); ++line) {
        if (text.empty() || text[0] == '#') continue;
        std::istringstream fields(text);
        Row r;
        r.line = line;
        fields >> r.at >> r.event >> r.arg >> r.state >> r.buttons >> r.writes >> r.silent
            >> r.baud;
        if (!fields) ADD_FAILURE() << "line " << line << " of the table: " << text;
        rows.push_back(r);
    }
    return rows;
}

std::string unescaped(const std::string& arg) {
    std::string s;
    for (std::size_t n = 0; n < arg.size(); ++n) {
        if (arg[n] == '\\' && n + 1 < arg.size() && (arg[n + 1] == 'r' || arg[n + 1] == 'n')) {
            s += arg[++n] == 'r' ? '\r' : '\n';
        } else {
            s += arg[n];
        }
    }
    return s;
}

const char* stateName(LinkState s) {
    switch (s) {
        case LinkState::closedAtStart: return "start";
        case LinkState::open: return "open";
        case LinkState::closedAfterClose: return "closed";
    }
    return "?";
}

std::string buttonText(LinkButtons b) {
    return {b.setup ? 'S' : '-', b.open ? 'O' : '-', b.lampOn ? 'N' : '-', b.lampOff ? 'F' : '-'};
}

// What the face writes for a command the session gave: the command, and
// "!N" when the session refuses the write with error N.
std::string written(const LinkSession& s, const char* command) {
    if (!command) return "-";
    std::string w = command;
    if (const int code = s.writeRefused()) {
        w += '!';
        w += std::to_string(code);
    }
    return w;
}

TEST(LinkSession, FollowsTheTableOfEvents) {
    const std::vector<Row> rows = tableRows();
    ASSERT_GT(rows.size(), 50u);
    LinkSession s;
    double vel1 = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE("line " + std::to_string(r.line) + " of the table: " + r.event + " " + r.arg);
        const char* wrote = nullptr;
        if (r.event == "reset") {
            s = LinkSession();
        } else if (r.event == "devices") {
            s.devices(r.arg[0] == '1', r.arg[1] == '1');
        } else if (r.event == "setup") {
            s.setup();
        } else if (r.event == "open") {
            s.opened(r.at);
        } else if (r.event == "openfail") {
            // nothing changes: the face reports the failure
        } else if (r.event == "close") {
            s.closed();
        } else if (r.event == "frame") {
            wrote = s.poll();
        } else if (r.event == "lamp") {
            wrote = s.lamp(r.arg == "on");
        } else if (r.event == "bytes") {
            wrote = s.received(unescaped(r.arg), vel1, r.at).resend;
        } else if (r.event == "gone") {
            s.deviceGone(std::stoi(r.arg));
        } else if (r.event == "writefail") {
            s.writeFailed(static_cast<unsigned>(std::stoul(r.arg)));
        } else {
            FAIL() << "no such event";
        }
        EXPECT_EQ(stateName(s.state()), r.state);
        EXPECT_EQ(buttonText(s.buttons()), r.buttons);
        EXPECT_EQ(written(s, wrote), r.writes);
        EXPECT_EQ(s.silent(r.at) ? "y" : "n", r.silent);
        EXPECT_EQ(s.baud(), r.baud);
    }
}

TEST(LinkSession, RepliesDriveTheLeftJetAndKeepTheirDigitsAcrossOpens) {
    LinkSession s;
    double vel1 = 3;
    s.opened(0);
    EXPECT_EQ(s.received("5", vel1, 10).readings, 0);
    s.closed();
    s.opened(20);
    EXPECT_EQ(s.readnum(), "5");
    EXPECT_EQ(s.received("12\r", vel1, 30).readings, 1);
    EXPECT_EQ(vel1, 20);
    EXPECT_EQ(s.reading(), 512);
    EXPECT_EQ(s.readnum(), "");
}

TEST(LinkSession, KeepsTheLastLampCommandGiven) {
    LinkSession s;
    EXPECT_EQ(s.lastLamp(), -1);
    s.opened(0);
    s.lamp(true);  // before the first reply: kept to go again, and the last one given
    EXPECT_EQ(s.lastLamp(), 1);
    s.lamp(false);
    EXPECT_EQ(s.lastLamp(), 0);
    double vel1 = 0;
    EXPECT_STREQ(s.received("1\r", vel1, 5).resend, protocol::lampOff);
    s.closed();
    EXPECT_EQ(s.lastLamp(), 0);  // what the board was last told
    s.opened(10);
    s.lamp(true);
    EXPECT_EQ(s.lastLamp(), 1);
}

TEST(LinkSession, SetupPicksTheSetupPort) {
    LinkSession s;
    EXPECT_STREQ(s.portName(), ports::openPort.name);
    EXPECT_EQ(s.baud(), ports::openPort.baud);
    s.setup();
    EXPECT_STREQ(s.portName(), ports::setupPort.name);
    EXPECT_EQ(s.baud(), ports::setupPort.baud);
    // A port of the face's naming keeps the speed; Setup takes its own again.
    s.setPort("/dev/serial/by-id/usb-Arduino__www.arduino.cc__0043_75833353035351F0E1A1-if00");
    EXPECT_STREQ(s.portName(),
                 "/dev/serial/by-id/usb-Arduino__www.arduino.cc__0043_75833353035351F0E1A1-if00");
    EXPECT_EQ(s.baud(), ports::setupPort.baud);
    s.setBaud(9600);
    s.setup();
    EXPECT_STREQ(s.portName(), ports::setupPort.name);
    EXPECT_EQ(s.baud(), ports::setupPort.baud);
}

TEST(LinkSession, FramesRepliesAndLampsAllocateNothing) {
    LinkSession s;
    double vel1 = 0;
    s.opened(0);
    s.received("1\r", vel1, 1);  // the first reply
    alloc::start();
    for (int frame = 0; frame < 1000; ++frame) {
        s.poll();
        s.received("10", vel1, frame);
        s.received("23\r\n", vel1, frame);
        if (frame % 100 == 0) s.lamp(frame % 200 == 0);
        (void)s.buttons();
        (void)s.silent(frame);
    }
    EXPECT_EQ(alloc::stop(), 0u);
    EXPECT_EQ(s.reading(), 1023);
}

TEST(LinkFailures, MessagesCarryTheNumberAndTheAdvice) {
    EXPECT_EQ(failureMessage(writeFailureText, 5, lostBoardAdviceText()),
              "WriteFile function failed (Error: 5)\nThe board was unplugged or reset, or stopped "
              "taking bytes: plug it in and press Open.");
    EXPECT_EQ(writeFailureMessage(110),
              "WriteFile function failed (Error: 110)\nThe board was unplugged or reset, or "
              "stopped taking bytes: plug it in and press Open.");
    EXPECT_EQ(failureMessage(openFailureText, 2), "Unable to open com port (Error: 2)");
    struct Case {
        BrowserOpenFailure why;
        const char* start;
    } cases[] = {
        {BrowserOpenFailure::alreadyOpen,
         "Unable to open com port (Error: 16)\nThe port is open already, in this page or another "
         "tab. (Failed to open.)"},
        {BrowserOpenFailure::refused,
         "Unable to open com port (Error: 5)\nAnother program or browser tab may have the port "
         "open, or the board was unplugged. (Failed to open.)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(browserOpenFailureMessage(c.why, "Failed to open."), c.start);
}

// A device that would not open, for every account: a device of another
// group is no matter for dialout; for one of the dialout group, the group's
// reading and writing bits of its mode decide whether joining the group
// helps, and then the account's standing decides what to do. No other bit
// counts.
TEST(LinkFailures, DialoutAdviceFollowsTheGroupAndItsBitsOfTheMode) {
    struct Mode {
        unsigned bits;
        const char* shown;  // as the advice writes it
        bool groupMayUse;   // the group may read and write
    };
    const Mode modes[] = {
        {0660, "660", true},  {0666, "666", true},    {0664, "664", true},  {0670, "670", true},
        {0060, "060", true},  {02660, "2660", true},  {0460, "460", true},  {0600, "600", false},
        {0640, "640", false}, {0620, "620", false},   {0650, "650", false}, {0606, "606", false},
        {0000, "000", false}, {01600, "1600", false},
    };
    struct Account {
        const char* name;
        DialoutFacts dialout;
        const char* says;  // what to do when the group may use the device
    };
    const Account accounts[] = {
        {"outside the group",
         {.listed = false, .inSession = false},
         "Join the dialout group, then log out and in:\n    sudo adduser $USER dialout"},
        {"joined after logging in",
         {.listed = true, .inSession = false},
         "You joined the dialout group after logging in: log out and in again."},
        {"in the group",
         {.listed = true, .inSession = true},
         "You are in the dialout group: see the device with\n    ls -lL /dev/ttyACM0"},
    };
    for (const std::string group : {"dialout", "plugdev"})
        for (const Mode& m : modes)
            for (const Account& a : accounts) {
                NodeFacts node;
                node.statKnown = true;
                node.owner = "root";
                node.group = group;
                node.mode = m.bits;
                const std::string advice =
                    openFailureAdvice(EACCES, "/dev/ttyACM0", "", a.dialout, node);
                SCOPED_TRACE(group + ", " + m.shown + ", " + a.name + ":\n" + advice);
                const std::string start = "You may not use /dev/ttyACM0 (owner root, group " + group
                                          + ", mode " + m.shown + ").";
                EXPECT_EQ(advice.rfind(start, 0), 0u);
                const bool dialout = group == "dialout";
                const auto says = [&](const std::string& part) {
                    return advice.find(part) != std::string::npos;
                };
                EXPECT_EQ(says(a.says), dialout && m.groupMayUse);
                EXPECT_EQ(says("so joining it does not help"), dialout && !m.groupMayUse);
                EXPECT_EQ(says("Its group is not dialout"), !dialout);
                EXPECT_EQ(says("See it with\n    ls -lL /dev/ttyACM0"), !dialout || !m.groupMayUse);
            }
}

}  // namespace
}  // namespace tsim
