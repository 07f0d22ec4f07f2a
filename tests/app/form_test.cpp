#include <gtest/gtest.h>

#include <QHelpEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <QToolTip>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/tsimform.h"
#include "link/comport.h"
#include "solver/random.h"
#include "tests/link/pty.h"

namespace tsim {
namespace {

using test::Pty;

// The main window with its link, COM1 mapped to a pseudo-terminal or not. The
// frame timer is stopped: tests run frames one by one unless they start it.
struct Form {
    explicit Form(bool mapped = true) {
        if (mapped)
            ::setenv("TANKSIM_COM1", pty.path.c_str(), 1);
        else
            ::unsetenv("TANKSIM_COM1");
        form = std::make_unique<TsimForm>(random);
        form->FormCreate();
        form->Timer1->stop();
        form->show();
        // Runs after the window's own handler has read what was announced.
        QObject::connect(form->ComPort1, &TComPort::RxChar,
                         [this](int count) { delivered += count; });
    }
    ~Form() {
        if (QMessageBox* box = form->errorReport().box()) box->close();
        ::unsetenv("TANKSIM_COM1");
        ::unsetenv("TANKSIM_COM3");
    }

    void frames(int n) {
        for (int k = 0; k < n; ++k) form->Timer1Timer();
    }
    static void click(QPushButton* b) { QTest::mouseClick(b, Qt::LeftButton); }

    // The board sends `bytes`; returns once the window has read them all,
    // in however many pieces they came.
    void deliver(const std::string& bytes) {
        const long long expected = delivered + static_cast<long long>(bytes.size());
        pty.send(bytes);
        EXPECT_TRUE(test::pumpUntil([&] { return delivered >= expected; }))
            << "not delivered: " << bytes.substr(0, 20);
    }

    // Enabled state of Setup, Open, LED on, LED off, as "1010".
    std::string buttons() const {
        std::string s;
        for (QPushButton* b :
             {form->setupButton, form->openButton, form->onButton, form->offButton})
            s += b->isEnabled() ? '1' : '0';
        return s;
    }
    QString boxText() const {
        QMessageBox* box = form->errorReport().box();
        return box ? box->text() : QString();
    }

    Pty pty;
    Random random{5};
    std::unique_ptr<TsimForm> form;
    long long delivered = 0;  // bytes the window has read
};

// Setup, Open, LED on, LED off in each state of the port.
constexpr const char* closedAtStart = "0100";
constexpr const char* openState = "0111";
constexpr const char* closedAfterClose = "1100";

TEST(FormLink, SerialButtonsFollowThePortState) {
    {
        Form unmapped(false);
        EXPECT_EQ(unmapped.buttons(), "0000");
        EXPECT_TRUE(unmapped.form->closeButton->isEnabled());
    }
    Form f;
    EXPECT_EQ(f.buttons(), closedAtStart);
    EXPECT_FALSE(f.form->ComPort1->Connected());
    f.click(f.form->openButton);
    EXPECT_TRUE(f.form->ComPort1->Connected());
    EXPECT_EQ(f.buttons(), openState);
    f.click(f.form->openButton);
    EXPECT_FALSE(f.form->ComPort1->Connected());
    EXPECT_EQ(f.buttons(), closedAfterClose);
    f.click(f.form->openButton);
    EXPECT_EQ(f.buttons(), openState);
    EXPECT_EQ(f.form->errorReport().shown(), 0);
}

// A port in use elsewhere: Open fails with one box, changes no button and
// writes nothing, from either closed state.
TEST(FormLink, FailedOpenChangesNothing) {
    Form f;
    TComPort holder;
    holder.Open();  // COM1, the same pseudo-terminal
    const std::string message = "Unable to open com port (Error: " + std::to_string(EBUSY) + ")";

    f.click(f.form->openButton);
    EXPECT_FALSE(f.form->ComPort1->Connected());
    EXPECT_EQ(f.buttons(), closedAtStart);
    EXPECT_EQ(f.boxText().toStdString(), message);
    f.form->errorReport().box()->close();

    holder.Close();
    f.click(f.form->openButton);
    f.click(f.form->openButton);
    ASSERT_EQ(f.buttons(), closedAfterClose);
    f.pty.received();
    holder.Open();
    f.click(f.form->openButton);
    EXPECT_EQ(f.buttons(), closedAfterClose);
    EXPECT_EQ(f.boxText().toStdString(), message);
    EXPECT_EQ(f.form->errorReport().shown(), 2);
    f.frames(3);
    EXPECT_EQ(f.pty.received(), "");
}

// Return or Enter on a focused button presses it, as on the desktop.
TEST(FormLink, ReturnOrEnterPressesTheFocusedButton) {
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
        SCOPED_TRACE(QKeySequence(key).toString().toStdString());
        Form f;
        auto press = [&](QPushButton* b) {
            b->setFocus();
            QTest::keyClick(b, key);
        };
        press(f.form->openButton);
        EXPECT_EQ(f.buttons(), openState);
        press(f.form->onButton);
        press(f.form->offButton);
        f.frames(1);
        EXPECT_EQ(f.pty.received(), "Luz_ONLuz_OFFAD1");
        press(f.form->openButton);
        EXPECT_EQ(f.buttons(), closedAfterClose);
        press(f.form->setupButton);
        EXPECT_EQ(f.form->ComPort1->Port(), "COM3");
        EXPECT_EQ(f.form->ComPort1->BaudRate(), 115200);
        press(f.form->onButton);  // disabled: nothing happens
        EXPECT_EQ(f.pty.received(), "");
        EXPECT_EQ(f.form->errorReport().shown(), 0);
    }
}

TEST(FormLink, PollsOncePerFrameWhileOpen) {
    Form f;
    f.frames(2);
    EXPECT_EQ(f.pty.received(), "") << "a closed port gets nothing";

    f.click(f.form->openButton);
    f.frames(3);
    f.click(f.form->onButton);
    f.frames(2);
    f.click(f.form->offButton);
    f.frames(1);
    EXPECT_EQ(f.pty.received(), "AD1AD1AD1Luz_ONAD1AD1Luz_OFFAD1");

    f.click(f.form->openButton);
    f.frames(4);
    f.click(f.form->onButton);  // disabled now
    EXPECT_EQ(f.pty.received(), "");

    f.click(f.form->openButton);
    f.frames(2);
    EXPECT_EQ(f.pty.received(), "AD1AD1");
}

// The frame timer drives the polls: N ticks, N polls.
TEST(FormLink, TimerFramesPoll) {
    Form f;
    f.click(f.form->openButton);
    int ticks = 0;
    QObject::connect(f.form->Timer1, &QTimer::timeout, [&] { ++ticks; });
    f.form->Timer1->start();
    ASSERT_TRUE(test::pumpUntil([&] { return ticks >= 5; }));
    f.form->Timer1->stop();
    std::string expected;
    for (int k = 0; k < ticks; ++k) expected += "AD1";
    EXPECT_EQ(f.pty.received(), expected);
}

TEST(FormLink, RepliesDriveTheLeftJet) {
    Form f;
    f.click(f.form->openButton);
    auto deliver = [&](const std::string& bytes) { f.deliver(bytes); };
    deliver("512\r");
    EXPECT_EQ(f.form->vel1, 20);
    deliver("5");
    deliver("12\r\n");
    EXPECT_EQ(f.form->vel1, 20);
    deliver("100\r200\r");
    EXPECT_EQ(f.form->vel1, 7.8125);
    deliver("1");
    f.click(f.form->openButton);  // close: the digit stays
    f.click(f.form->openButton);
    deliver("024\r");
    EXPECT_EQ(f.form->vel1, 40);

    // The slider and the board both set the left jet; the last one holds.
    f.form->TrackBar2->setValue(5);
    EXPECT_EQ(f.form->vel1, 20);
    deliver("1023\r");
    EXPECT_EQ(f.form->vel1, 39.9609375);
    EXPECT_EQ(f.form->TrackBar2->value(), 5);

    // Replies that cannot be converted change nothing and parsing goes on.
    deliver("\r\n");
    EXPECT_EQ(f.form->vel1, 39.9609375);
    deliver("2147483648\r0\r");
    EXPECT_EQ(f.form->vel1, 0);
    deliver(std::string(100000, '9'));
    EXPECT_LE(f.form->readnum.size(), 11u);
    deliver("\r256\r");
    EXPECT_EQ(f.form->vel1, 10);
    EXPECT_EQ(f.form->errorReport().shown(), 0);
}

TEST(FormLink, SetupChangesOnlyPortAndSpeed) {
    Form f;
    Pty com3;
    ::setenv("TANKSIM_COM3", com3.path.c_str(), 1);
    f.click(f.form->openButton);
    f.click(f.form->openButton);
    ASSERT_EQ(f.buttons(), closedAfterClose);
    f.click(f.form->setupButton);
    EXPECT_EQ(f.form->ComPort1->Port(), "COM3");
    EXPECT_EQ(f.form->ComPort1->BaudRate(), 115200);
    EXPECT_EQ(f.buttons(), closedAfterClose);
    EXPECT_FALSE(f.form->ComPort1->Connected());

    f.click(f.form->openButton);
    f.frames(1);
    EXPECT_EQ(com3.received(), "AD1");
    EXPECT_EQ(f.pty.received(), "");
    const termios t = com3.settings();
    EXPECT_EQ(cfgetospeed(&t), B115200);
    EXPECT_EQ(t.c_cflag & CSIZE, CS8);
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF), 0u);
}

// Open's tooltip shown as the user sees it: hovering over the button.
QString hoverTip(QPushButton* b) {
    QHelpEvent hover(QEvent::ToolTip, QPoint(5, 5), b->mapToGlobal(QPoint(5, 5)));
    QCoreApplication::sendEvent(b, &hover);
    const QString shown = QToolTip::isVisible() ? QToolTip::text() : QString();
    QToolTip::hideText();
    return shown;
}

// Without a mapped port the grey Open button says how to map one; with one it
// names the device Open uses, following Setup to COM3.
TEST(FormLink, OpenTooltipTellsTheDeviceOrHowToMapOne) {
    // Not set at all, and set but empty: both leave the port unmapped.
    for (const bool empty : {false, true}) {
        if (empty)
            ::setenv("TANKSIM_COM1", "", 1);
        else
            ::unsetenv("TANKSIM_COM1");
        Random random{5};
        TsimForm form(random);
        form.show();
        const QString tip = hoverTip(form.openButton);
        for (const char* text :
             {"TANKSIM_COM1=/dev/ttyUSB0", "TANKSIM_COM1=/dev/ttyACM0", "dialout"})
            EXPECT_TRUE(tip.contains(QLatin1String(text))) << text << " in: " << tip.toStdString();
        for (QPushButton* b : {form.setupButton, form.openButton, form.onButton, form.offButton})
            EXPECT_FALSE(b->isEnabled());
        ::unsetenv("TANKSIM_COM1");
    }

    Pty board3;
    struct Case {
        const char* com3;    // TANKSIM_COM3, or null for unset
        bool setup;          // Setup clicked, after an open and a close
        std::string device;  // the device named; empty: COM1's pseudo-terminal
        const char* port;
        const char* source;
    };
    const Case cases[] = {
        {nullptr, false, "", "port COM1 at 9600 baud", "from TANKSIM_COM1"},
        {board3.path.c_str(), false, "", "port COM1 at 9600 baud", "from TANKSIM_COM1"},
        {nullptr, true, "/dev/ttyS2", "port COM3 at 115200 baud",
         "set TANKSIM_COM3 for another device"},
        {board3.path.c_str(), true, board3.path, "port COM3 at 115200 baud", "from TANKSIM_COM3"},
    };
    for (const Case& c : cases) {
        if (c.com3) ::setenv("TANKSIM_COM3", c.com3, 1);
        Form f;
        if (c.setup) {
            f.click(f.form->openButton);
            f.click(f.form->openButton);
            f.click(f.form->setupButton);
            ASSERT_EQ(f.buttons(), closedAfterClose);
        } else {
            ASSERT_EQ(f.buttons(), closedAtStart);
        }
        const std::string device = c.device.empty() ? f.pty.path : c.device;
        const std::string tip = hoverTip(f.form->openButton).toStdString();
        for (const std::string& text : {device, std::string(c.port), std::string(c.source)})
            EXPECT_NE(tip.find(text), std::string::npos) << text << " in: " << tip;
        EXPECT_EQ(tip.find("dialout"), std::string::npos) << tip;
        // Open uses the device the tooltip names.
        if (device != "/dev/ttyS2") {
            f.click(f.form->openButton);
            EXPECT_TRUE(f.form->ComPort1->Connected()) << tip;
            f.frames(1);
            EXPECT_EQ((c.setup ? board3 : f.pty).received(), "AD1");
        }
        ::unsetenv("TANKSIM_COM3");
    }
}

// The board end goes away while the port is open: no spinning, the port is
// closed, one error box, and the frames go on.
TEST(FormLink, VanishedBoardClosesThePortWithOneBox) {
    Form f;
    f.click(f.form->openButton);
    f.frames(2);
    f.pty.closeBoard();

    // Between frames the event loop must stay idle.
    const double idleStart = test::cpuSeconds();
    test::runEventLoop(1000);
    const double idleCpu = test::cpuSeconds() - idleStart;
    EXPECT_LT(idleCpu, 0.3) << "processor seconds in one idle second after the hang-up";

    f.form->Timer1->start();
    const std::uint64_t drawsBefore = f.random.draws();
    ASSERT_TRUE(test::pumpUntil([&] { return !f.form->ComPort1->Connected(); }))
        << "the port stays open";
    EXPECT_EQ(f.buttons(), closedAfterClose);
    EXPECT_EQ(f.boxText().toStdString(),
              "WriteFile function failed (Error: " + std::to_string(EIO) + ")");
    EXPECT_EQ(f.form->errorReport().shown(), 1);
    EXPECT_EQ(f.form->errorReport().withheld(), 0) << "the failure recurred";

    // The box closes; frames kept running all along and go on.
    QMessageBox* box = f.form->errorReport().box();
    ASSERT_NE(box, nullptr);
    QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
    EXPECT_FALSE(f.form->errorReport().isOpen());
    const std::uint64_t drawsMid = f.random.draws();
    EXPECT_GT(drawsMid, drawsBefore);
    EXPECT_TRUE(test::pumpUntil([&] { return f.random.draws() > drawsMid; })) << "frames stopped";
    EXPECT_EQ(f.form->errorReport().shown(), 1);
}

TEST(FormLink, FailedLampWriteClosesThePort) {
    Form f;
    f.click(f.form->openButton);
    f.pty.closeBoard();
    f.click(f.form->onButton);
    EXPECT_FALSE(f.form->ComPort1->Connected());
    EXPECT_EQ(f.buttons(), closedAfterClose);
    EXPECT_EQ(f.boxText().toStdString(),
              "WriteFile function failed (Error: " + std::to_string(EIO) + ")");
    f.frames(3);
    EXPECT_EQ(f.form->errorReport().shown(), 1);
    EXPECT_EQ(f.form->errorReport().withheld(), 0);
}

}  // namespace
}  // namespace tsim
