#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QSocketNotifier>

#include <poll.h>
#include <sys/stat.h>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "link/comport.h"
#include "pty.h"

namespace tsim {
namespace {

using test::Pty;
using test::pumpUntil;

// A port mapped to a fresh pseudo-terminal through TANKSIM_COM1.
struct Mapped {
    Mapped() { ::setenv("TANKSIM_COM1", pty.path.c_str(), 1); }
    ~Mapped() { ::unsetenv("TANKSIM_COM1"); }
    Pty pty;
    TComPort port;
};

TEST(ComPort, PortNamesMapToDevices) {
    struct Row {
        const char* port;
        const char* env;  // TANKSIM_COM1 / TANKSIM_COM3, nullptr = unset
        const char* device;
    };
    const Row rows[] = {
        {"COM1", nullptr, "/dev/ttyS0"},
        {"COM3", nullptr, "/dev/ttyS2"},
        {"COM1", "/dev/ttyUSB0", "/dev/ttyUSB0"},
        {"COM3", "/dev/ttyACM0", "/dev/ttyACM0"},
        {"COM1", "", "/dev/ttyS0"},
        {"COM12", nullptr, "/dev/ttyS11"},
        {"/dev/pts/7", nullptr, "/dev/pts/7"},
        {"COM0", nullptr, "COM0"},
        {"COMX", nullptr, "COMX"},
    };
    for (const Row& r : rows) {
        const std::string var = std::string("TANKSIM_") + r.port;
        if (r.env) ::setenv(var.c_str(), r.env, 1);
        EXPECT_EQ(TComPort::devicePath(r.port).toStdString(), r.device)
            << r.port << " " << (r.env ? r.env : "-");
        if (r.env) ::unsetenv(var.c_str());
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

TEST(ComPort, FailedOpenReportsTheSystemError) {
    struct Row {
        const char* device;
        int code;
    };
    const Row rows[] = {{"/nonexistent/tty", ENOENT}, {"/dev/null", ENOTTY}};
    for (const Row& r : rows) {
        TComPort port;
        port.setPort(r.device);
        try {
            port.Open();
            ADD_FAILURE() << r.device << " opened";
        } catch (const ComPortError& e) {
            EXPECT_EQ(e.code(), r.code) << r.device;
            EXPECT_EQ(std::string(e.what()),
                      "Unable to open com port (Error: " + std::to_string(r.code) + ")");
        }
        EXPECT_FALSE(port.Connected());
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
        EXPECT_EQ(std::string(e.what()),
                  "Unable to open com port (Error: " + std::to_string(EBUSY) + ")");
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
        EXPECT_EQ(std::string(e.what()),
                  "WriteFile function failed (Error: " + std::to_string(EIO) + ")");
    }
    EXPECT_FALSE(m.port.Connected());
}

TEST(ComPort, WriteFailureClosesThePort) {
    Mapped m;
    m.port.Open();
    m.pty.closeBoard();
    // Write at once, before the event loop has seen the hang-up.
    EXPECT_THROW(m.port.WriteStr("Luz_ON"), ComPortError);
    EXPECT_FALSE(m.port.Connected());
}

}  // namespace
}  // namespace tsim
