#include <gtest/gtest.h>

#include <QApplication>
#include <QHelpEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <QToolTip>

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "app/tsimform.h"
#include "link/comport.h"
#include "tests/app/linked_form.h"
#include "tests/link/comport_devices.h"
#include "tests/link/pty.h"
#include "tests/support/scratch_dir.h"

namespace tsim {
namespace {

using test::ftdi;
using test::Pty;
using test::uno;

// The window with COM1 mapped to a pseudo-terminal through TANKSIM_COM1 or
// not, and a folder of its own for the plugged-in USB serial devices, which
// `plugged` boards are plugged into before the window is made. Open follows
// the plugging within a few tens of milliseconds here rather than a second:
// these tests check what it follows, not how often it looks.
struct Form : test::LinkedForm {
    explicit Form(bool mapped = true, const std::vector<std::string>& plugged = {})
        : LinkedForm(5) {
        for (const std::string& name : plugged) byId.plug(name);
        makeForm(mapped ? pty.path : std::string(), byId.path(), quickWatch);
        QObject::connect(form->findChild<QTimer*>(QStringLiteral("portWatch")), &QTimer::timeout,
                         [this] { ++refreshes; });
    }

    static constexpr FormIntervals quickWatch{.portWatch = std::chrono::milliseconds(20)};

    static void click(QPushButton* b) { QTest::mouseClick(b, Qt::LeftButton); }

    // The board sends `bytes`; returns once the window has read them all.
    void deliver(const std::string& bytes) {
        EXPECT_TRUE(readsAfter(bytes.size(), [&] { pty.send(bytes); }))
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
    // The message of the open error box, as plain text.
    QString boxText() const { return form->errorReport().message(); }

    // Waits until Open has been refreshed once more: whatever changed before
    // has been seen then.
    void refreshed() {
        const int until = refreshes + 1;
        EXPECT_TRUE(test::pumpUntil([&] { return refreshes >= until; })) << "no refresh";
    }

    Pty pty;
    test::SerialById byId;
    int refreshes = 0;  // of Open's enabled state, by its timer
};

// The box for a board lost while open: the write's failure, then what to do.
QString lostBoard(int code) {
    return QStringLiteral("WriteFile function failed (Error: %1)\n").arg(code)
           + QString::fromUtf8(tsim::lostBoardAdviceText());
}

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

    const std::string cause = f.pty.path + " is in use by another program";
    auto failedAsBusy = [&] {
        const std::string text = f.boxText().toStdString();
        const auto nl = text.find('\n');
        EXPECT_EQ(text.substr(0, nl), message);
        EXPECT_NE(text.find(cause, nl), std::string::npos) << text;
    };

    f.click(f.form->openButton);
    EXPECT_FALSE(f.form->ComPort1->Connected());
    EXPECT_EQ(f.buttons(), closedAtStart);
    failedAsBusy();
    f.form->errorReport().box()->close();

    holder.Close();
    f.click(f.form->openButton);
    f.click(f.form->openButton);
    ASSERT_EQ(f.buttons(), closedAfterClose);
    f.pty.received();
    holder.Open();
    f.click(f.form->openButton);
    EXPECT_EQ(f.buttons(), closedAfterClose);
    failedAsBusy();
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

// Open is enabled exactly while its port maps to a device that is there; its
// tooltip names that device, or says why there is none and what was found.
TEST(FormLink, OpenFollowsTheMappingAndItsTooltipSaysWhy) {
    Pty com3;
    struct Case {
        const char* name;
        const char* com1;  // TANKSIM_COM1: "pty", another value, or null for unset
        std::vector<std::string> plugged;
        bool setup;        // an open, a close, then Setup (COM3, 115200 baud)
        const char* com3;  // TANKSIM_COM3: "pty" or null
        // Open enabled, then the board it opens ("pty", "com3" or a plugged
        // one); empty: Open is grey.
        std::string opens;
        // Parts of the tooltip: {byid} stands for the folder of the plugged devices.
        std::vector<std::string> tip;
        std::vector<std::string> never;
    };
    const Case cases[] = {
        {"nothing",
         nullptr,
         {},
         false,
         nullptr,
         "",
         {"The serial link is off: no USB serial device is plugged in",
          "Plug in the controller board", "TANKSIM_COM1=/dev/ttyUSB0 tanksim"},
         {"Found"}},
        {"empty variable", "", {}, false, nullptr, "", {"no USB serial device is plugged in"}, {}},
        {"variable names what is not there",
         "/nonexistent/board",
         {uno},
         false,
         nullptr,
         "",
         {"TANKSIM_COM1 names /nonexistent/board, which is not there", "Found in {byid}:", uno,
          "Without TANKSIM_COM1, Open would use {byid}/" + uno,
          "TANKSIM_COM1={byid}/" + uno + " tanksim"},
         {"Plug in", "/dev/ttyUSB0"}},
        {"variable names a regular file",
         "file",
         {},
         false,
         nullptr,
         "",
         {"TANKSIM_COM1 names {file}, which is not a serial port"},
         {"not there"}},
        {"variable of Setup's port alone",
         nullptr,
         {},
         false,
         "pty",
         "",
         {"no USB serial device is plugged in", "TANKSIM_COM3 names {com3}: press Setup, then Open",
          "port COM3 at 115200 baud"},
         {}},
        {"two boards",
         nullptr,
         {uno, ftdi},
         false,
         nullptr,
         "",
         {"2 USB serial devices are plugged in", "Found in {byid}:\n    " + uno + "\n    " + ftdi,
          "TANKSIM_COM1={byid}/" + uno + " tanksim"},
         {"Plug in"}},
        {"one board",
         nullptr,
         {uno},
         false,
         nullptr,
         uno,
         {"on {byid}/" + uno, "port COM1 at 9600 baud", "the one USB serial device plugged in"},
         {"TANKSIM_COM1", "off"}},
        {"variable over two boards",
         "pty",
         {uno, ftdi},
         false,
         nullptr,
         "pty",
         {"port COM1 at 9600 baud", "from TANKSIM_COM1"},
         {uno, ftdi}},
        {"Setup, one board",
         nullptr,
         {uno},
         true,
         nullptr,
         uno,
         {"on {byid}/" + uno, "port COM3 at 115200 baud", "the one USB serial device plugged in"},
         {}},
        {"Setup, COM3 mapped",
         "pty",
         {},
         true,
         "pty",
         "com3",
         {"port COM3 at 115200 baud", "from TANKSIM_COM3"},
         {}},
        {"Setup, COM3 not mapped",
         "pty",
         {},
         true,
         nullptr,
         "",
         {"no USB serial device is plugged in", "TANKSIM_COM3=/dev/ttyUSB0"},
         {"TANKSIM_COM1"}},
    };
    test::ScratchDir dir;
    const std::string file = dir.file("tank.dat");
    std::ofstream(file) << "not a board\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.com3) ::setenv("TANKSIM_COM3", com3.path.c_str(), 1);
        Form f(false, c.plugged);
        if (c.com1) {
            const std::string com1 = c.com1;
            ::setenv("TANKSIM_COM1",
                     com1 == "pty"    ? f.pty.path.c_str()
                     : com1 == "file" ? file.c_str()
                                      : c.com1,
                     1);
            f.refreshed();
        }
        if (c.setup) {
            f.click(f.form->openButton);
            f.click(f.form->openButton);
            f.click(f.form->setupButton);
            ASSERT_EQ(f.form->ComPort1->Port(), "COM3");
        }
        const std::string byId = f.byId.path().toStdString();
        const std::string tip = hoverTip(f.form->openButton).toStdString();
        for (std::string part : c.tip) {
            for (const auto& [name, value] : {std::pair<std::string, std::string>{"{byid}", byId},
                                              {"{file}", file},
                                              {"{com3}", com3.path}})
                for (auto at = part.find(name); at != std::string::npos; at = part.find(name))
                    part.replace(at, name.size(), value);
            EXPECT_NE(tip.find(part), std::string::npos) << part << "\nin: " << tip;
        }
        for (const std::string& part : c.never)
            EXPECT_EQ(tip.find(part), std::string::npos) << part << "\nin: " << tip;

        EXPECT_EQ(f.form->openButton->isEnabled(), !c.opens.empty()) << tip;
        if (!c.opens.empty()) {
            Pty& board = c.opens == "pty"    ? f.pty
                         : c.opens == "com3" ? com3
                                             : f.byId.board(c.opens);
            const std::string device = c.opens == uno ? byId + "/" + uno : board.path;
            EXPECT_NE(tip.find("on " + device + "\n"), std::string::npos) << tip;
            f.click(f.form->openButton);
            EXPECT_TRUE(f.form->ComPort1->Connected()) << tip;
            f.frames(1);
            EXPECT_EQ(board.received(), "AD1");
        }
        EXPECT_EQ(f.form->errorReport().shown(), 0);
        ::unsetenv("TANKSIM_COM3");
    }
}

// Plugging the board in turns Open on at the port watch's next look, with no
// frames running; unplugging turns it off, except while the port is open.
TEST(FormLink, OpenFollowsPlugging) {
    Form f(false);
    EXPECT_EQ(f.buttons(), "0000");

    f.byId.plug(uno);
    ASSERT_TRUE(test::pumpUntil([&] { return f.form->openButton->isEnabled(); }))
        << "plugging did not turn Open on";
    EXPECT_EQ(f.buttons(), closedAtStart);

    // A second board: which is the controller's? Open waits to be told.
    f.byId.plug(ftdi);
    EXPECT_TRUE(test::pumpUntil([&] { return !f.form->openButton->isEnabled(); }));
    f.byId.unplug(ftdi);
    EXPECT_TRUE(test::pumpUntil([&] { return f.form->openButton->isEnabled(); }));

    // While the port is open, nothing changes.
    f.click(f.form->openButton);
    ASSERT_EQ(f.buttons(), openState);
    f.byId.plug(ftdi);
    f.refreshed();
    EXPECT_EQ(f.buttons(), openState);
    f.byId.unplug(ftdi);

    // Unplugged while open: the next write fails, the port closes, and Open
    // turns off with the board gone.
    f.byId.unplug(uno);
    f.click(f.form->onButton);
    EXPECT_FALSE(f.form->ComPort1->Connected());
    EXPECT_EQ(f.form->errorReport().shown(), 1);
    EXPECT_TRUE(test::pumpUntil([&] { return !f.form->openButton->isEnabled(); }));
    EXPECT_EQ(f.buttons(), "1000");

    // Plugged in again: Open comes back and reaches the new device.
    f.form->errorReport().box()->close();
    f.byId.plug(uno);
    ASSERT_TRUE(test::pumpUntil([&] { return f.form->openButton->isEnabled(); }));
    f.click(f.form->openButton);
    ASSERT_TRUE(f.form->ComPort1->Connected());
    f.frames(1);
    EXPECT_EQ(f.byId.board(uno).received(), "AD1");
}

// The board end goes away while the port is open: the port is closed, one
// error box, and the frames go on.
TEST(FormLink, VanishedBoardClosesThePortWithOneBox) {
    Form f;
    f.click(f.form->openButton);
    f.frames(2);
    f.pty.closeBoard();

    // (That the port does not spin on the hang-up between frames is the
    // port's own test.)
    f.form->Timer1->start();
    const std::uint64_t drawsBefore = f.random.draws();
    ASSERT_TRUE(test::pumpUntil([&] { return !f.form->ComPort1->Connected(); }))
        << "the port stays open";
    // The device has gone with the board: Open turns grey at the port
    // watch's next look.
    EXPECT_TRUE(test::pumpUntil([&] { return f.buttons() == "1000"; })) << f.buttons();
    EXPECT_EQ(f.boxText(), lostBoard(EIO));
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
    EXPECT_EQ(f.boxText(), lostBoard(EIO));
    f.frames(3);
    EXPECT_EQ(f.form->errorReport().shown(), 1);
    EXPECT_EQ(f.form->errorReport().withheld(), 0);
}

// Keys go where the platform sends them: to the window, which hands them to
// whatever has the focus.
void press(TsimForm& form, Qt::Key key) { QTest::keyClick(form.windowHandle(), key); }

bool focusOnAButton(const TsimForm& form) {
    return qobject_cast<QPushButton*>(form.focusWidget()) != nullptr;
}

// A button that turns grey while it has the focus does not hand it to
// another button, where the next Return would press that one.
TEST(FormLink, FocusNeverPassesToAButtonByItself) {
    Form f(false, {uno});
    TsimForm& form = *f.form;
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form, 60000));
    ASSERT_EQ(QApplication::focusWidget(), form.closeButton);

    // Tab to Open (past the viscosity slider), open and close it with Return:
    // Setup is enabled now, next to Open in the focus chain.
    press(form, Qt::Key_Tab);
    press(form, Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), form.openButton);
    press(form, Qt::Key_Return);
    ASSERT_EQ(f.buttons(), openState);
    press(form, Qt::Key_Return);
    ASSERT_EQ(f.buttons(), closedAfterClose);
    ASSERT_EQ(QApplication::focusWidget(), form.openButton);

    // The board is unplugged: Open turns grey under the focus.
    f.byId.unplug(uno);
    ASSERT_TRUE(test::pumpUntil([&] { return !form.openButton->isEnabled(); }));
    EXPECT_FALSE(focusOnAButton(form));
    press(form, Qt::Key_Return);
    press(form, Qt::Key_Space);
    EXPECT_EQ(form.ComPort1->Port(), "COM1") << "a stray key pressed Setup";
    EXPECT_EQ(form.ComPort1->BaudRate(), 9600);

    // Plugged in again; LED on has the focus when a write fails and turns
    // both lamp buttons grey.
    f.byId.plug(uno);
    ASSERT_TRUE(test::pumpUntil([&] { return form.openButton->isEnabled(); }));
    QTest::mouseClick(form.openButton, Qt::LeftButton);
    ASSERT_EQ(f.buttons(), openState);
    form.onButton->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), form.onButton);
    f.byId.board(uno).closeBoard();
    press(form, Qt::Key_Return);
    ASSERT_FALSE(form.ComPort1->Connected());
    // The board's device has gone with it: Open turns grey too.
    ASSERT_TRUE(test::pumpUntil([&] { return f.buttons() == "1000"; })) << f.buttons();
    EXPECT_FALSE(focusOnAButton(form));
    EXPECT_EQ(form.errorReport().shown(), 1);
}

// The same while another window is active: the focus Open keeps in its
// window must not pass on either, or it is on Setup when the user comes back.
TEST(FormLink, FocusNeverPassesToAButtonWhileTheWindowIsAway) {
    Form f(false, {uno});
    TsimForm& form = *f.form;
    f.click(form.openButton);
    f.click(form.openButton);
    ASSERT_EQ(f.buttons(), closedAfterClose);
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form, 60000));
    form.openButton->setFocus(Qt::TabFocusReason);
    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other, 60000));
    ASSERT_EQ(form.focusWidget(), form.openButton);

    f.byId.unplug(uno);
    ASSERT_TRUE(test::pumpUntil([&] { return !form.openButton->isEnabled(); }));
    EXPECT_FALSE(focusOnAButton(form));
    other.hide();
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form, 60000));
    press(form, Qt::Key_Return);
    EXPECT_EQ(form.ComPort1->Port(), "COM1") << "a stray key pressed Setup";
}

// With only TANKSIM_COM3 set and nothing plugged in, Setup is the way to
// that port: Setup, then Open, and the polls reach it at its speed.
TEST(FormLink, TheVariableOfSetupsPortAloneIsReachedThroughSetup) {
    Pty com3;
    ::setenv("TANKSIM_COM3", com3.path.c_str(), 1);
    Form f(false);
    EXPECT_EQ(f.buttons(), "1000");
    EXPECT_TRUE(hoverTip(f.form->openButton).contains("press Setup"));
    EXPECT_TRUE(f.form->setupButton->toolTip().contains("COM3 at 115200 baud"));
    QTest::mouseClick(f.form->setupButton, Qt::LeftButton);
    EXPECT_EQ(f.form->ComPort1->Port(), "COM3");
    EXPECT_EQ(f.buttons(), "1100");
    QTest::mouseClick(f.form->openButton, Qt::LeftButton);
    ASSERT_TRUE(f.form->ComPort1->Connected());
    EXPECT_EQ(f.buttons(), openState);
    f.frames(1);
    EXPECT_EQ(com3.received(), "AD1");
    const termios t = com3.settings();
    EXPECT_EQ(cfgetospeed(&t), B115200);
    EXPECT_EQ(f.form->errorReport().shown(), 0);

    // Setup follows the variable's device until the port is first opened.
    ::unsetenv("TANKSIM_COM3");
    Form unset(false);
    EXPECT_EQ(unset.buttons(), "0000");
    ::setenv("TANKSIM_COM3", "/nonexistent/board", 1);
    Form missing(false);
    EXPECT_EQ(missing.buttons(), "0000");
}

// While the port is open, the tooltip names the device open, whatever is
// plugged in since.
TEST(FormLink, OpenTooltipNamesTheDeviceOpen) {
    Form f(false, {uno});
    f.click(f.form->openButton);
    ASSERT_TRUE(f.form->ComPort1->Connected());
    f.byId.plug(ftdi);
    const std::string tip = hoverTip(f.form->openButton).toStdString();
    EXPECT_NE(tip.find("on " + f.byId.path().toStdString() + "/" + uno + "\n"), std::string::npos)
        << tip;
    EXPECT_EQ(tip.find("on \n"), std::string::npos) << tip;
    EXPECT_NE(tip.find("port COM1 at 9600 baud"), std::string::npos) << tip;
}

// A board that does not answer: once the port has been open for a few
// seconds with its polls unanswered, Open's tooltip says so and how to flash
// the board through the device open; the board's first reply ends it.
TEST(FormLink, OpenTooltipSaysWhenTheBoardDoesNotAnswer) {
    Form f;
    const std::int64_t clicked = linkClockMs();
    f.click(f.form->openButton);
    ASSERT_TRUE(f.form->ComPort1->Connected());
    f.frames(1);
    const std::string flash = "Flash it with avrdude (see Flashing in the README), for example\n"
                              "    avrdude -p atmega328p -c arduino -P "
                              + f.pty.path
                              + " -b 115200 -U flash:w:/usr/share/tanksim/"
                                "tanksim-firmware-9600.hex:i";
    const std::string early = hoverTip(f.form->openButton).toStdString();
    if (linkClockMs() - clicked < LinkSession::silentAfterMs) {
        EXPECT_EQ(early.find("does not answer"), std::string::npos) << early;
    }
    std::string tip;
    ASSERT_TRUE(test::pumpUntil([&] {
        f.frames(1);
        f.pty.received();
        tip = hoverTip(f.form->openButton).toStdString();
        return tip.find("does not answer") != std::string::npos;
    })) << tip;
    EXPECT_GE(linkClockMs() - clicked, LinkSession::silentAfterMs);
    EXPECT_NE(tip.find("The board does not answer: it may not run tanksim's firmware. " + flash),
              std::string::npos)
        << tip;
    EXPECT_NE(tip.find("Closes the link to the board on "), std::string::npos) << tip;
    f.deliver("512\r");
    tip = hoverTip(f.form->openButton).toStdString();
    EXPECT_EQ(tip.find("does not answer"), std::string::npos) << tip;
    EXPECT_EQ(f.form->errorReport().shown(), 0);
}

// A lamp command given after Open and before the board's first reply is sent
// again once that reply has come: a board that resets when its port opens
// has missed it. A board that answers at once gets nothing more.
TEST(FormLink, ALampCommandBeforeTheFirstReplyIsSentAgain) {
    struct Step {
        const char* action;  // open, close, frame, on, off, or a reply's bytes
        const char* sent;    // what the board receives then
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"silent at first",
         {{"open", ""},
          {"frame", "AD1"},
          {"on", "Luz_ON"},
          {"frame", "AD1"},
          {"512\r", "Luz_ON"},
          {"frame", "AD1"},
          {"256\r", ""}}},
        {"the latest command goes again",
         {{"open", ""}, {"on", "Luz_ON"}, {"off", "Luz_OFF"}, {"1\r", "Luz_OFF"}}},
        {"answers at once",
         {{"open", ""},
          {"frame", "AD1"},
          {"512\r", ""},
          {"on", "Luz_ON"},
          {"256\r", ""},
          {"off", "Luz_OFF"},
          {"128\r", ""}}},
        {"nothing to send again", {{"open", ""}, {"frame", "AD1"}, {"512\r", ""}}},
        {"a reply must be whole",
         {{"open", ""}, {"on", "Luz_ON"}, {"\r\n51", ""}, {"2\r", "Luz_ON"}}},
        {"each open starts afresh",
         {{"open", ""},
          {"512\r", ""},
          {"close", ""},
          {"open", ""},
          {"off", "Luz_OFF"},
          {"7\r", "Luz_OFF"}}},
        {"closed before the reply",
         {{"open", ""}, {"on", "Luz_ON"}, {"close", ""}, {"open", ""}, {"5\r", ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Form f;
        for (const Step& step : c.steps) {
            const std::string action = step.action;
            if (action == "open" || action == "close")
                f.click(f.form->openButton);
            else if (action == "frame")
                f.frames(1);
            else if (action == "on")
                f.click(f.form->onButton);
            else if (action == "off")
                f.click(f.form->offButton);
            else
                f.deliver(action);
            EXPECT_EQ(f.pty.received(), step.sent) << "after " << action;
        }
        EXPECT_EQ(f.form->errorReport().shown(), 0);
    }
}

// A line that takes no more bytes: the lamp's command cannot be written
// within the time-out, and the window shows what a lost board shows.
TEST(FormLink, AWriteThatCannotFinishClosesThePortAsALostBoard) {
    Form f;
    f.click(f.form->openButton);
    ASSERT_TRUE(f.pty.fillToBoard());
    f.click(f.form->onButton);
    EXPECT_FALSE(f.form->ComPort1->Connected());
    EXPECT_EQ(f.buttons(), closedAfterClose);
    EXPECT_EQ(f.boxText(), lostBoard(ETIMEDOUT)) << f.boxText().toStdString();
}

}  // namespace
}  // namespace tsim
