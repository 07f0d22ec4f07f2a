// The link end to end on a real X server: the main window with its frame
// timer, tanksim-board on a pseudo-terminal, the board killed and restarted,
// and faulty boards that flood the line. Prints the figures it measures.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "board_process.h"
#include "link/comport.h"
#include "pty.h"
#include "solver/random.h"
#include "app/tsimform.h"

namespace tsim {
namespace {

using test::BoardProcess;

// Finds the VmRSS entry in the kernel's status text for this process and returns its number, in
// kB, or -1 if there is no such entry.
long residentKb() {
    std::ifstream status("/proc/self/status");
    std::string key;
    long value = 0;
    while (status >> key) {
        if (key == "VmRSS:") {
            status >> value;
            return value;
        }
        // Skips the rest of the line, so that the next word read is again a key.
        status.ignore(1 << 12, '\n');
    }
    return -1;
}

// What a stretch of running shows.
struct Stretch {
    int frames = 0;
    double seconds = 0;
    double cpuShare = 0;  // processor time / wall time
    double longestGapMs = 0;
    // Difference between the end and the start, so it is negative when memory was given back.
    long rssGrowthKb = 0;
    long long bytesReceived = 0;
};

// Runs the real form against a board process, joined by a link in a directory named after the
// process id, so that test programs running at once do not share it. Frames, gaps and bytes are
// counted by handlers on the form's own timer and port.
class Unplug : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = "/tmp/tanksim-unplug-" + std::to_string(::getpid());
        ::mkdir(dir_.c_str(), 0700);
        link_ = dir_ + "/board";
        ::setenv("TANKSIM_COM1", link_.c_str(), 1);
        // Created after the variable is set, so that the form finds this test's link as its port.
        form_ = std::make_unique<TsimForm>(random_);
        form_->FormCreate();
        form_->show();
        QObject::connect(form_->Timer1, &QTimer::timeout, [this] {
            const qint64 now = clock_.nsecsElapsed();
            // With no earlier frame in this stretch there is no gap to measure, so the wait before
            // the first frame is left out.
            if (last_ >= 0) longestGap_ = std::max(longestGap_, now - last_);
            last_ = now;
            ++frames_;
        });
        QObject::connect(form_->ComPort1, &TComPort::RxChar, [this](int count) { bytes_ += count; });
        clock_.start();
    }
    void TearDown() override {
        if (QMessageBox* box = form_->errorReport().box()) box->close();
        // The form goes first, while the board still runs, so that its port does not lose the
        // other end during the teardown.
        form_.reset();
        board_.reset();
        ::unlink(link_.c_str());
        ::rmdir(dir_.c_str());
        ::unsetenv("TANKSIM_COM1");
    }

    void startBoard(std::vector<std::string> args) {
        args.insert(args.end(), {"--link", link_});
        // The new process is started before the old object is destroyed, as the assignment deletes
        // it only afterwards. The tests therefore stop the old board themselves first.
        board_ = std::make_unique<BoardProcess>(args);
        ASSERT_EQ(board_->device, link_);
    }

    // Clears the counters, takes memory and processor time as a starting point, runs the event
    // loop for about `ms` and returns the differences. Calls follow one another on the same form,
    // so port state and speed carry over.
    Stretch run(int ms) {
        frames_ = 0;
        longestGap_ = 0;
        last_ = -1;
        bytes_ = 0;
        const long rss = residentKb();
        const double cpu = test::cpuSeconds();
        QElapsedTimer wall;
        wall.start();
        test::runEventLoop(ms);
        Stretch s;
        s.seconds = static_cast<double>(wall.nsecsElapsed()) / 1e9;
        // Divides by the measured time, not by `ms`, since the loop may run longer: 1 s of
        // processor time in 2 s gives 0.5.
        s.cpuShare = (test::cpuSeconds() - cpu) / s.seconds;
        s.frames = frames_;
        s.longestGapMs = static_cast<double>(longestGap_) / 1e6;
        s.rssGrowthKb = residentKb() - rss;
        s.bytesReceived = bytes_;
        return s;
    }

    static void print(const char* what, const Stretch& s) {
        std::printf("[figures] %-28s %4d frames in %.2f s (%.1f/s), longest gap %.0f ms, CPU %.0f%%, "
                    "RSS %+ld kB, received %.1f kB/s\n",
                    what, s.frames, s.seconds, s.frames / s.seconds, s.longestGapMs, 100 * s.cpuShare,
                    s.rssGrowthKb, static_cast<double>(s.bytesReceived) / 1024 / s.seconds);
        std::fflush(stdout);
    }

    // The same button opens a closed port and closes an open one, so the effect depends on the
    // state before the click.
    void clickOpen() { QTest::mouseClick(form_->openButton, Qt::LeftButton); }
    void closeBox() {
        if (QMessageBox* box = form_->errorReport().box())
            QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
        ASSERT_FALSE(form_->errorReport().isOpen());
    }
    // The buttons as they stand with the port closed: setup can be used, the two lamp buttons
    // cannot.
    bool closedAfterClose() const {
        return form_->setupButton->isEnabled() && !form_->onButton->isEnabled() && !form_->offButton->isEnabled();
    }

    // The form is built on this generator, so it is declared earlier and destroyed later than the
    // form.
    Random random_{3};
    std::string dir_, link_;
    std::unique_ptr<TsimForm> form_;
    std::unique_ptr<BoardProcess> board_;
    QElapsedTimer clock_;
    qint64 last_ = -1;
    qint64 longestGap_ = 0;
    int frames_ = 0;
    long long bytes_ = 0;
};

TEST_F(Unplug, BoardKilledAndRestarted) {
    startBoard({"--value", "512"});
    const Stretch closed = run(2000);
    print("port closed", closed);
    ASSERT_GT(closed.frames, 0);

    clickOpen();
    ASSERT_TRUE(form_->ComPort1->Connected());
    const Stretch open = run(2000);
    print("port open, board polled", open);
    // 512 x 40 / 1024 = 20, so the board's replies have reached the left jet.
    EXPECT_EQ(form_->vel1, 20);
    const std::string polls = board_->waitForLine("polls");
    EXPECT_FALSE(polls.empty());
    std::printf("[figures] board: %s\n", polls.c_str());

    // SIGKILL cannot be caught, so the board gets no chance to end the link in an orderly way,
    // much like a pulled plug.
    board_->stop(SIGKILL);
    const Stretch unplugged = run(2000);
    print("board killed", unplugged);
    EXPECT_FALSE(form_->ComPort1->Connected());
    EXPECT_TRUE(closedAfterClose());
    ASSERT_TRUE(form_->errorReport().isOpen());
    EXPECT_EQ(form_->errorReport().box()->text().toStdString(),
              "WriteFile function failed (Error: " + std::to_string(EIO) + ")");
    // One report and none held back: the first failed write closes the port, so later frames have
    // nothing to fail on.
    EXPECT_EQ(form_->errorReport().shown(), 1);
    EXPECT_EQ(form_->errorReport().withheld(), 0);
    // Frames go on, and no read loop takes the processor: a loose bound
    // against a spinning core, not a speed figure.
    EXPECT_GE(unplugged.frames / unplugged.seconds, 0.5 * open.frames / open.seconds);
    // The larger bound counts: an open share of 0.1 allows 0.5, and one of 0.6 allows 0.9.
    EXPECT_LT(unplugged.cpuShare, std::max(0.5, 1.5 * open.cpuShare));

    closeBox();
    startBoard({"--value", "1024"});
    clickOpen();
    ASSERT_TRUE(form_->ComPort1->Connected());
    const Stretch reopened = run(1500);
    print("board restarted, reopened", reopened);
    // 1024 gives 40, not the 20 left from before, so the value must come from the new board.
    EXPECT_EQ(form_->vel1, 40);
    EXPECT_FALSE(board_->waitForLine("polls").empty()) << "polls did not resume";
    EXPECT_EQ(form_->errorReport().shown(), 1);
}

TEST_F(Unplug, FaultyBoardsLeaveTheProgramResponsive) {
    // The frame rate without a board is the measure for the flooded runs below.
    const Stretch baseline = run(1500);
    print("no board", baseline);

    struct Fault {
        const char* name;
        std::vector<std::string> args;
        double vel1;
    };
    // The order matters, as both rows use one form. Digits without a carriage return apply no
    // reading, so the speed is still 0 only if no row before has set it. The second row gives 256
    // x 40 / 1024 = 10.
    const Fault faults[] = {
        {"digits without CR", {"--flood-digits"}, 0},
        {"10000 readings a second", {"--readings-per-second", "10000", "--value", "256"}, 10},
    };
    for (const Fault& f : faults) {
        startBoard(f.args);
        clickOpen();
        ASSERT_TRUE(form_->ComPort1->Connected()) << f.name;
        // The figures of this run are dropped, so that memory taken on opening the port does not
        // count as growth.
        run(500);  // settle
        const Stretch s = run(3000);
        print(f.name, s);
        EXPECT_EQ(form_->vel1, f.vel1) << f.name;
        // However many digits arrive without a carriage return, the pending number stays within
        // 11.
        EXPECT_LE(form_->readnum.size(), 11u) << f.name;
        EXPECT_GE(s.frames / s.seconds, 0.5 * baseline.frames / baseline.seconds) << f.name;
#ifndef __SANITIZE_ADDRESS__
        // (AddressSanitizer holds freed memory back in quarantine, so the
        // resident size says nothing about growth there.)
        EXPECT_LT(s.rssGrowthKb, 20 * 1024) << f.name;
#endif
        // Closes the port before the board is stopped. The other way round, a write could fail and
        // raise a report, and the test ends by expecting none.
        clickOpen();
        EXPECT_FALSE(form_->ComPort1->Connected());
        board_->stop(SIGTERM);
    }
    EXPECT_EQ(form_->errorReport().shown(), 0);
}

}  // namespace
}  // namespace tsim
