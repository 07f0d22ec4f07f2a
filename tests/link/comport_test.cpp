#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QSocketNotifier>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "link/comport.h"
#include "tests/link/comport_devices.h"
#include "tests/link/pty.h"

namespace tsim {
namespace {

using test::ftdi;
using test::Pty;
using test::pumpUntil;
using test::uno;

// A port mapped to a fresh pseudo-terminal through TANKSIM_COM1.
struct Mapped {
    Mapped() { ::setenv("TANKSIM_COM1", pty.path.c_str(), 1); }
    ~Mapped() { ::unsetenv("TANKSIM_COM1"); }
    Pty pty;
    TComPort port;
};

TEST(ComPort, PortNamesMapToDevices) {
    test::SerialById byId;
    const std::string one = byId.plug(uno);
    test::SerialById two;
    two.plug(uno);
    two.plug(ftdi);
    test::SerialById none;
    // A link left behind by a device that has gone does not count.
    test::SerialById stale;
    const std::string live = stale.plug(uno);
    stale.plugGone(ftdi);

    struct Row {
        const test::SerialById& folder;
        const char* port;
        const char* env;  // TANKSIM_COM1 / TANKSIM_COM3 / ..., nullptr = unset
        std::string device;
        bool mapped;  // by the variable or the one plugged device
    };
    const Row rows[] = {
        {none, "COM1", nullptr, "/dev/ttyS0", false},
        {none, "COM3", nullptr, "/dev/ttyS2", false},
        {none, "COM1", "/dev/ttyUSB0", "/dev/ttyUSB0", true},
        {none, "COM3", "/dev/ttyACM0", "/dev/ttyACM0", true},
        {none, "COM1", "", "/dev/ttyS0", false},
        {none, "COM12", nullptr, "/dev/ttyS11", false},
        {none, "/dev/pts/7", nullptr, "/dev/pts/7", true},
        {none, "COM0", nullptr, "COM0", true},
        {none, "COMX", nullptr, "COMX", true},
        // One board plugged in: COM1 and COM3 use it, through its by-id link.
        {byId, "COM1", nullptr, one, true},
        {byId, "COM3", nullptr, one, true},
        {byId, "COM2", nullptr, "/dev/ttyS1", false},
        {byId, "COM12", nullptr, "/dev/ttyS11", false},
        {byId, "COM1", "", one, true},
        // The variable wins.
        {byId, "COM1", "/dev/ttyUSB0", "/dev/ttyUSB0", true},
        {byId, "COM3", "/dev/ttyACM0", "/dev/ttyACM0", true},
        // Two: neither is chosen.
        {two, "COM1", nullptr, "/dev/ttyS0", false},
        {two, "COM3", nullptr, "/dev/ttyS2", false},
        {two, "COM1", "/dev/ttyUSB0", "/dev/ttyUSB0", true},
        {stale, "COM1", nullptr, live, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.port) + " " + (r.env ? r.env : "-") + " in "
                     + r.folder.path().toStdString());
        const std::string var = std::string("TANKSIM_") + r.port;
        if (r.env) ::setenv(var.c_str(), r.env, 1);
        const TComPort port(nullptr, r.folder.path());
        EXPECT_EQ(port.devicePath(r.port).toStdString(), r.device);
        EXPECT_EQ(port.mappedDevice(r.port).toStdString(), r.mapped ? r.device : "");
        if (r.env) ::unsetenv(var.c_str());
    }
    EXPECT_EQ(TComPort(nullptr, two.path()).pluggedDevices(),
              QStringList({two.path() + "/" + QString::fromStdString(uno),
                           two.path() + "/" + QString::fromStdString(ftdi)}));
    EXPECT_EQ(TComPort(nullptr, none.path() + "/gone").pluggedDevices(), QStringList());
}

// A board plugged in is opened through its link; unplugged and plugged in
// again, it is a new device behind the same name, which the port reaches.
TEST(ComPort, OpensThePluggedInBoardByItsLink) {
    test::SerialById byId;
    TComPort port(nullptr, byId.path());
    for (int plugging = 0; plugging < 2; ++plugging) {
        byId.plug(uno);
        port.Open();
        ASSERT_TRUE(port.Connected());
        port.WriteStr("AD1");
        EXPECT_EQ(byId.board(uno).received(), "AD1");
        port.Close();
        byId.unplug(uno);
    }
}

TEST(ComPort, StartsAsCom1At9600AndClosed) {
    TComPort port;
    EXPECT_EQ(port.Port(), "COM1");
    EXPECT_EQ(port.BaudRate(), 9600);
    EXPECT_FALSE(port.Connected());
}

TEST(ComPort, OpensWithTheLineSettings) {
    Mapped m;
    for (qint32 baud : {9600, 115200}) {
        m.port.setBaudRate(baud);
        m.port.Open();
        ASSERT_TRUE(m.port.Connected());
        const termios t = m.pty.settings();
        EXPECT_EQ(cfgetospeed(&t), baud == 9600 ? B9600 : B115200);
        EXPECT_EQ(cfgetispeed(&t), baud == 9600 ? B9600 : B115200);
        EXPECT_EQ(t.c_cflag & CSIZE, CS8);
        EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
        EXPECT_EQ(t.c_iflag & (IXON | IXOFF | IXANY | INPCK | ICRNL), 0u);
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u);
        m.port.Close();
        EXPECT_FALSE(m.port.Connected());
    }
}

TEST(ComPort, WritesBytesExactlyInOrder) {
    Mapped m;
    m.port.Open();
    for (const char* command : {"AD1", "AD1", "Luz_ON", "AD1", "Luz_OFF", "AD1"})
        m.port.WriteStr(command);
    EXPECT_EQ(m.pty.received(), "AD1AD1Luz_ONAD1Luz_OFFAD1");
    // Every byte value goes out as it is.
    std::string all;
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    m.port.WriteStr(all);
    EXPECT_EQ(m.pty.received(), all);
}

TEST(ComPort, DeliversReceivedBytesUntilClosed) {
    Mapped m;
    QSignalSpy spy(&m.port, &TComPort::RxChar);
    std::string got;
    QObject::connect(&m.port, &TComPort::RxChar, [&](int count) {
        EXPECT_GE(count, 1);
        got += m.port.ReadStr(count);
    });
    m.port.Open();
    m.pty.send("512\r\n");
    ASSERT_TRUE(pumpUntil([&] { return got.size() >= 5; }));
    EXPECT_EQ(got, "512\r\n");

    m.port.Close();
    const int events = static_cast<int>(spy.count());
    m.pty.send("99\r");
    test::runEventLoop(200);
    EXPECT_EQ(spy.count(), events);
    EXPECT_EQ(got, "512\r\n");
}

TEST(ComPort, ReadStrTakesOnlyWhatArrived) {
    Mapped m;
    int waiting = 0;  // as the last announcement counted them
    QObject::connect(&m.port, &TComPort::RxChar, [&](int count) { waiting = count; });
    m.port.Open();
    m.pty.send("0123456789");
    ASSERT_TRUE(pumpUntil([&] { return waiting == 10; }));
    EXPECT_EQ(m.port.ReadStr(4), "0123");
    EXPECT_EQ(m.port.ReadStr(100), "456789");
    EXPECT_EQ(m.port.ReadStr(100), "");
}

std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }
std::string secondLine(const std::string& text) {
    const auto nl = text.find('\n');
    return nl == std::string::npos ? std::string() : text.substr(nl + 1);
}
bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The first line is the error and its number; a second says why, naming the
// device, where the cause is known.
TEST(ComPort, FailedOpenReportsTheSystemErrorAndItsCause) {
    test::SerialById byId;
    struct Row {
        const char* device;
        int code;
        std::vector<std::string> cause;  // parts of the second line; none: no second line
    };
    const Row rows[] = {
        {"/nonexistent/tty",
         ENOENT,
         {"/nonexistent/tty is not there", "unplugged", "No USB serial device is plugged in"}},
        {"/dev/null", ENOTTY, {"/dev/null is not a serial port", "\n    ls /dev/serial/by-id"}},
    };
    for (const Row& r : rows) {
        TComPort port(nullptr, byId.path());
        port.setPort(r.device);
        try {
            port.Open();
            ADD_FAILURE() << r.device << " opened";
        } catch (const ComPortError& e) {
            EXPECT_EQ(e.code(), r.code) << r.device;
            EXPECT_EQ(firstLine(e.what()),
                      "Unable to open com port (Error: " + std::to_string(r.code) + ")");
            const std::string cause = secondLine(e.what());
            EXPECT_EQ(cause.empty(), r.cause.empty()) << e.what();
            for (const std::string& part : r.cause) EXPECT_TRUE(has(cause, part)) << e.what();
        }
        EXPECT_FALSE(port.Connected());
    }
    // A device that is not there: the advice lists every board plugged in, by its link.
    const std::string first = byId.plug(uno), second = byId.plug(ftdi);
    TComPort port(nullptr, byId.path());
    port.setPort(QStringLiteral("/nonexistent/tty"));
    try {
        port.Open();
        ADD_FAILURE() << "/nonexistent/tty opened";
    } catch (const ComPortError& e) {
        EXPECT_TRUE(has(secondLine(e.what()), "Plugged in: " + first + ", " + second + "."))
            << e.what();
    }
}

// The cause of each failure and its fix: what the system tells of the
// device decides the advice.
TEST(ComPort, OpenFailureAdviceNamesTheCauseAndTheFix) {
    const std::string device = "/dev/serial/by-id/usb-board-if00";
    const std::string plugged = "/dev/serial/by-id/usb-a-if00, /dev/serial/by-id/usb-b-if00";
    const DialoutFacts outside{false, false}, joined{true, false}, member{true, true};
    NodeFacts unknown;
    NodeFacts dialoutDevice;
    dialoutDevice.statKnown = true;
    dialoutDevice.owner = "root";
    dialoutDevice.group = "dialout";
    dialoutDevice.mode = 0660;
    NodeFacts rootOnly = dialoutDevice;
    rootOnly.group = "root";
    rootOnly.mode = 0600;
    NodeFacts dialoutNoAccess = dialoutDevice;
    dialoutNoAccess.mode = 0600;
    NodeFacts heldByTanksim = dialoutDevice;
    heldByTanksim.holder = "tanksim";
    heldByTanksim.holderPid = 4242;
    NodeFacts heldByMinicom = dialoutDevice;
    heldByMinicom.holder = "minicom";
    heldByMinicom.holderPid = 77;
    const std::string ls = "\n    ls -lL /dev/serial/by-id/usb-board-if00";
    const std::string adduser = "\n    sudo adduser $USER dialout";
    struct Row {
        const char* name;
        int code;
        std::string devices;
        DialoutFacts dialout;
        NodeFacts facts;
        std::vector<std::string> says;
        std::vector<std::string> never;
    };
    const Row rows[] = {
        {"nothing known, outside dialout",
         EACCES,
         {},
         outside,
         unknown,
         {"Join the dialout group", "log out and in", adduser},
         {}},
        {"EPERM as EACCES", EPERM, {}, outside, unknown, {adduser}, {}},
        {"nothing known, joined",
         EACCES,
         {},
         joined,
         unknown,
         {"log out and in again"},
         {"adduser"}},
        {"nothing known, member", EACCES, {}, member, unknown, {ls}, {"adduser", "log out"}},
        {"dialout device, outside",
         EACCES,
         {},
         outside,
         dialoutDevice,
         {"(owner root, group dialout, mode 660)", adduser},
         {}},
        {"dialout device, joined",
         EACCES,
         {},
         joined,
         dialoutDevice,
         {"group dialout", "log out and in again"},
         {"adduser"}},
        {"dialout device, member", EACCES, {}, member, dialoutDevice, {ls}, {"adduser"}},
        {"root's device: dialout cannot help",
         EACCES,
         {},
         outside,
         rootOnly,
         {"(owner root, group root, mode 600)", "not dialout", "does not help", ls},
         {"adduser", "Join"}},
        {"dialout device without group access",
         EACCES,
         {},
         outside,
         dialoutNoAccess,
         {"mode 600", "does not help", ls},
         {"adduser"}},
        {"busy, held by nothing found",
         EBUSY,
         {},
         outside,
         unknown,
         {"another program", "ModemManager", "try again shortly",
          "Arduino IDE or its serial monitor", "browser tab", "braille",
          "only if you use no braille display", "\n    sudo apt remove brltty"},
         {"dialout", "tanksim"}},
        {"busy, held by another tanksim",
         EBUSY,
         {},
         outside,
         heldByTanksim,
         {"held by another tanksim (process 4242)", "close that window"},
         {"brltty", "ModemManager"}},
        {"busy, held by another program",
         EBUSY,
         {},
         outside,
         heldByMinicom,
         {"in use by minicom (process 77)", "only if you use no braille display"},
         {}},
        {"gone",
         ENOENT,
         {},
         outside,
         unknown,
         {"unplugged", "name is wrong", "No USB serial device is plugged in"},
         {}},
        {"no such device",
         ENODEV,
         plugged,
         outside,
         unknown,
         {"unplugged", "usb-a-if00, /dev/serial/by-id/usb-b-if00"},
         {"No USB"}},
        {"no such device or address",
         ENXIO,
         plugged,
         outside,
         unknown,
         {"unplugged", "usb-b-if00"},
         {}},
        {"not a terminal",
         ENOTTY,
         {},
         outside,
         unknown,
         {"is not a serial port", "\n    ls /dev/serial/by-id"},
         {}},
    };
    for (const Row& r : rows) {
        const std::string advice = openFailureAdvice(r.code, device, r.devices, r.dialout, r.facts);
        SCOPED_TRACE(std::string(r.name) + ":\n" + advice);
        EXPECT_TRUE(has(advice, device));
        for (const std::string& part : r.says) EXPECT_TRUE(has(advice, part)) << part;
        for (const std::string& part : r.never) EXPECT_FALSE(has(advice, part)) << part;
        // Sentences on one line, each command whole on a line of its own:
        // every line after the first is a command.
        std::size_t at = advice.find('\n');
        while (at != std::string::npos) {
            const std::size_t end = advice.find('\n', at + 1);
            const std::string line =
                advice.substr(at + 1, end == std::string::npos ? end : end - at - 1);
            EXPECT_EQ(line.rfind("    ", 0), 0u) << "not a command: " << line;
            EXPECT_TRUE(line.find(". ") == std::string::npos && line.back() != '.')
                << "a sentence on a command's line: " << line;
            at = end;
        }
    }
    for (int other : {EIO, EINVAL, 0})
        EXPECT_EQ(openFailureAdvice(other, device, plugged, outside, {}), "") << other;
}

// What the system tells of a device that will not open: its owner, group
// and mode, and a process that holds it, by its name.
TEST(ComPort, NodeFactsNameTheOwnerAndTheHolder) {
    Pty pty;
    struct stat st {};
    ASSERT_EQ(::stat(pty.path.c_str(), &st), 0);
    const NodeFacts alone = nodeFacts(QString::fromStdString(pty.path));
    ASSERT_TRUE(alone.statKnown);
    EXPECT_EQ(alone.owner, ::getpwuid(st.st_uid)->pw_name);
    EXPECT_EQ(alone.group, ::getgrgid(st.st_gid)->gr_name);
    EXPECT_EQ(alone.mode, st.st_mode & 07777);
    // This process holds it (the test's own end), but only others count.
    EXPECT_EQ(alone.holderPid, 0);
    EXPECT_FALSE(nodeFacts(QStringLiteral("/nonexistent/tty")).statKnown);

    // Another process, named as the program is, opens the device and waits.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::prctl(PR_SET_NAME, "tanksim");
        const int fd = ::open(pty.path.c_str(), O_RDWR | O_NOCTTY);
        const char ok = fd >= 0 ? 'y' : 'n';
        [[maybe_unused]] const ssize_t n = ::write(ready[1], &ok, 1);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char ok = 0;
    const ssize_t got = ::read(ready[0], &ok, 1);
    ::close(ready[0]);
    const NodeFacts held = nodeFacts(QString::fromStdString(pty.path));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ASSERT_EQ(got, 1);
    ASSERT_EQ(ok, 'y');
    EXPECT_EQ(held.holder, "tanksim");
    EXPECT_EQ(held.holderPid, static_cast<long>(child));
    EXPECT_TRUE(has(openFailureAdvice(EBUSY, pty.path, {}, {}, held),
                    "another tanksim (process " + std::to_string(child) + ")"));
}

// The loss check through reads and writes that fail as told: only the
// errors of a device that is gone count, each reported by its number.
TEST(ComPort, LossCheckTellsAGoneDeviceFromABusyOne) {
    static int readError, writeError;  // 0: the call succeeds
    const LineCalls failing = {[](int, void*, std::size_t) -> ssize_t {
                                   if (readError == 0) return 0;
                                   errno = readError;
                                   return -1;
                               },
                               [](int, const void*, std::size_t) -> ssize_t {
                                   if (writeError == 0) return 0;
                                   errno = writeError;
                                   return -1;
                               }};
    struct Row {
        int read, write;
        int lost;  // the code reported, 0: still there
    };
    const Row rows[] = {
        {0, 0, 0},
        // A read of nothing fails so only on a device that is gone.
        {EIO, 0, EIO},
        {ENXIO, 0, ENXIO},
        {ENODEV, 0, ENODEV},
        // A read that finds no data, is interrupted or fails otherwise leaves
        // the write to tell.
        {EAGAIN, 0, 0},
        {EINTR, 0, 0},
        {EINVAL, 0, 0},
        {EAGAIN, EIO, EIO},
        // Any failing write but a full line or an interruption is a loss.
        {0, EIO, EIO},
        {0, ENXIO, ENXIO},
        {0, ENODEV, ENODEV},
        {0, EPIPE, EPIPE},
        {0, EAGAIN, 0},
        {0, EINTR, 0},
        {EINTR, EAGAIN, 0},
        // The read's error wins when both fail.
        {ENXIO, EIO, ENXIO},
    };
    for (const Row& r : rows) {
        readError = r.read;
        writeError = r.write;
        EXPECT_EQ(lineLossCode(3, failing), r.lost)
            << "read " << std::strerror(r.read) << ", write " << std::strerror(r.write);
    }
    // And the real calls: a pseudo-terminal whose far end is open is there;
    // closed, it is gone.
    Pty pty;
    EXPECT_EQ(lineLossCode(pty.device), 0);
    pty.closeBoard();
    EXPECT_NE(lineLossCode(pty.device), 0);
}

// This session's groups: with dialout among them the user is a member now.
TEST(ComPort, DialoutFactsSeeTheSessionsGroups) {
    const group* dialout = ::getgrnam("dialout");
    if (!dialout) GTEST_SKIP() << "no dialout group here";
    const gid_t gid = dialout->gr_gid;
    if (::geteuid() != 0) GTEST_SKIP() << "changing the groups needs root";
    // The groups change in a child, which reports back through its exit status.
    for (const bool with : {false, true}) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const gid_t groups[] = {gid};
            if (::setgroups(with ? 1 : 0, groups) != 0 || ::getegid() == gid) ::_exit(2);
            ::_exit(dialoutFacts().inSession ? 1 : 0);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), with ? 1 : 0) << "with dialout: " << with;
    }
}

TEST(ComPort, IsExclusive) {
    Mapped m;
    m.port.Open();
    TComPort second;
    try {
        second.Open();
        ADD_FAILURE() << "a port in use opened twice";
    } catch (const ComPortError& e) {
        EXPECT_EQ(firstLine(e.what()),
                  "Unable to open com port (Error: " + std::to_string(EBUSY) + ")");
        EXPECT_TRUE(has(secondLine(e.what()), m.pty.path + " is in use by another program"))
            << e.what();
    }
    EXPECT_FALSE(second.Connected());
    // The first still works, and once it is closed the second may open.
    m.port.WriteStr("AD1");
    EXPECT_EQ(m.pty.received(), "AD1");
    m.port.Close();
    second.Open();
    EXPECT_TRUE(second.Connected());
}

// Another program on the same device (root may open it beside the port)
// takes the bytes the port was woken for, so the port's read finds none.
struct BytesTaken : QObject {
    explicit BytesTaken(const Pty& pty) : pty(pty) {
        struct stat st {};
        ::fstat(pty.device, &st);
        device = st.st_rdev;
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~BytesTaken() override { QCoreApplication::instance()->removeEventFilter(this); }

    // Runs before the port's own handler of its read readiness.
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* notifier = qobject_cast<QSocketNotifier*>(watched);
        struct stat st {};
        if (event->type() == QEvent::SockAct && notifier
            && notifier->type() == QSocketNotifier::Read
            && ::fstat(static_cast<int>(notifier->socket()), &st) == 0 && S_ISCHR(st.st_mode)
            && st.st_rdev == device) {
            char buf[256];
            pollfd ready{pty.device, POLLIN, 0};
            while (::poll(&ready, 1, 0) == 1) {
                const ssize_t n = ::read(pty.device, buf, sizeof buf);
                if (n <= 0) break;
                taken += n;
            }
        }
        return false;
    }

    const Pty& pty;
    dev_t device = 0;
    long taken = 0;
};

// A read that finds no data is not a board that is gone: the port stays open,
// the next bytes arrive, writes go on; a write of nothing fails nothing.
TEST(ComPort, AReadWithNoDataKeepsThePortOpen) {
    struct Case {
        const char* name;
        bool waitForAByte;  // the other program sets the line to wait for a byte (reads fail with
                            // EAGAIN)
    };
    for (const Case c : {Case{"raw line", false}, Case{"line waiting for a byte", true}}) {
        SCOPED_TRACE(c.name);
        Mapped m;
        std::string got;
        QObject::connect(&m.port, &TComPort::RxChar,
                         [&](int count) { got += m.port.ReadStr(count); });
        m.port.Open();
        if (c.waitForAByte) {
            termios t = m.pty.settings();
            t.c_cc[VMIN] = 1;
            ASSERT_EQ(::tcsetattr(m.pty.device, TCSANOW, &t), 0);
        }
        {
            BytesTaken other(m.pty);
            m.pty.send("512\r\n");
            // The port's read follows at once, in the same delivery.
            ASSERT_TRUE(pumpUntil([&] { return other.taken == 5; }));
        }
        EXPECT_TRUE(m.port.Connected());
        EXPECT_EQ(got, "");
        m.pty.send("256\r");
        EXPECT_TRUE(pumpUntil([&] { return got.size() >= 4; })) << "the port stopped reading";
        EXPECT_EQ(got, "256\r");
        EXPECT_NO_THROW(m.port.WriteStr(""));
        EXPECT_NO_THROW(m.port.WriteStr("AD1"));
        EXPECT_EQ(m.pty.received(), "AD1");
        EXPECT_TRUE(m.port.Connected());
    }
}

// The far end goes away while the port is open: the port must not spin on its
// read readiness, and the next write reports the failure once and closes.
TEST(ComPort, FarEndClosedIsReportedOnceWithoutSpinning) {
    Mapped m;
    m.port.Open();
    m.port.WriteStr("AD1");
    m.pty.closeBoard();

    const double before = test::cpuSeconds();
    test::runEventLoop(1500);
    const double used = test::cpuSeconds() - before;
    EXPECT_LT(used, 0.5) << "processor seconds in 1.5 s of an idle event loop";

    EXPECT_TRUE(m.port.Connected());
    try {
        m.port.WriteStr("AD1");
        ADD_FAILURE() << "write to a vanished device succeeded";
    } catch (const ComPortError& e) {
        EXPECT_EQ(std::string(e.what()), "WriteFile function failed (Error: " + std::to_string(EIO)
                                             + ")\n" + std::string(lostBoardAdviceText()));
    }
    EXPECT_FALSE(m.port.Connected());
}

// A line that takes no more bytes: a write that cannot finish within its
// time-out fails as a lost board does, never cut short in silence.
TEST(ComPort, AWriteThatCannotFinishFailsAsALostBoard) {
    Mapped m;
    m.port.Open();
    ASSERT_TRUE(m.pty.fillToBoard());
    const std::string command = "Luz_ON";
    const auto start = std::chrono::steady_clock::now();
    try {
        m.port.WriteStr(command);
        ADD_FAILURE() << "a write to a full line succeeded";
    } catch (const ComPortError& e) {
        EXPECT_EQ(e.code(), ETIMEDOUT);
        EXPECT_EQ(std::string(e.what()),
                  "WriteFile function failed (Error: " + std::to_string(ETIMEDOUT) + ")\n"
                      + std::string(lostBoardAdviceText()));
    }
    // It gives up only after the whole time-out for all its bytes (a lower
    // bound, which a busy machine only lengthens; a few ms for the clocks'
    // rounding).
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    EXPECT_GE(waited.count(), TComPort::writeTimeoutMs(command.size()) - 5);
    EXPECT_FALSE(m.port.Connected());
    EXPECT_EQ(TComPort::writeTimeoutMs(3), 1300);
}

TEST(ComPort, NamesTheDeviceItHasOpen) {
    test::SerialById byId;
    const std::string link = byId.plug(uno);
    TComPort port(nullptr, byId.path());
    EXPECT_EQ(port.openDevice(), QString());
    port.Open();
    // A second board plugged in changes the mapping, not the device open.
    byId.plug(ftdi);
    EXPECT_EQ(port.openDevice().toStdString(), link);
    EXPECT_EQ(port.mappedDevice("COM1"), QString());
    port.Close();
    EXPECT_EQ(port.openDevice(), QString());
}

TEST(ComPort, WriteFailureClosesThePort) {
    Mapped m;
    m.port.Open();
    m.pty.closeBoard();
    // Write at once, before the event loop has seen the hang-up.
    EXPECT_THROW(m.port.WriteStr("Luz_ON"), ComPortError);
    EXPECT_FALSE(m.port.Connected());
}

// A USB serial device is named by the board or chip its IDs give, or by the
// system's words for IDs the table does not know.
TEST(ComPort, DescribesAUsbDeviceByItsIds) {
    const struct {
        quint16 vendor, product;
        const char* system;
        const char* described;
    } cases[] = {
        {0x2341, 0x0043, "Arduino Uno", "an Uno R3, USB 2341:0043"},
        {0x1A86, 0x7523, "USB Serial", "a board with a CH340 USB chip, USB 1A86:7523"},
        {0x1A86, 0xFFFF, "USB Serial", "USB Serial, USB 1A86:FFFF"},
        {0x0403, 0x00AB, "", "USB 0403:00AB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(
            describeUsbDevice(c.vendor, c.product, QString::fromLatin1(c.system)).toStdString(),
            c.described);
}

}  // namespace
}  // namespace tsim
