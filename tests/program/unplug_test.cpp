// The link end to end on a real X server: the main window with its frame
// timer, tanksim-board on a pseudo-terminal, the board killed and restarted,
// and faulty boards that flood the line. Prints the figures it measures.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "app/tsimform.h"
#include "link/comport.h"
#include "solver/random.h"
#include "tests/link/board_process.h"
#include "tests/link/pty.h"
#include "tests/support/scratch_dir.h"

namespace tsim {
namespace {

using test::BoardProcess;

long residentKb() {
    std::ifstream status("/proc/self/status");
    std::string key;
    long value = 0;
    while (status >> key) {
        if (key == "VmRSS:") {
            status >> value;
            return value;
        }
        status.ignore(1 << 12, '\n');
    }
    return -1;
}

// What a stretch of running shows.
struct Stretch {
    int frames = 0;
    double seconds = 0;
    double cpuMsPerFrame = 0;  // processor time of the whole process per frame
    double longestGapMs = 0;
    long rssGrowthKb = 0;
    long long bytesReceived = 0;

    double pace() const { return frames / seconds; }
};

// Frames a stretch runs: on a busy machine they take longer, but they come, and
// the figures are per frame.
constexpr int stretchFrames = 30;

// A frame every 30 ms rather than the program's 60, and Open following the
// board within 20 ms rather than a second: what is checked is that frames go
// on and what they cost, not their cadence, and a frame's couple of
// milliseconds of work still leaves the timer most of each interval idle.
constexpr int frameMs = 30;
constexpr tsim::FormIntervals intervals{.frame = std::chrono::milliseconds(frameMs),
                                        .portWatch = std::chrono::milliseconds(20)};

class Unplug : public ::testing::Test {
protected:
    void SetUp() override {
        link_ = dir_.file("board");
        ::setenv("TANKSIM_COM1", link_.c_str(), 1);
        form_ = std::make_unique<TsimForm>(random_, nullptr, TComPort::systemSerialById, intervals);
        form_->FormCreate();
        form_->show();
        QObject::connect(form_->Timer1, &QTimer::timeout, [this] {
            const qint64 now = clock_.nsecsElapsed();
            if (last_ >= 0) longestGap_ = std::max(longestGap_, now - last_);
            last_ = now;
            ++frames_;
        });
        QObject::connect(form_->ComPort1, &TComPort::RxChar,
                         [this](int count) { bytes_ += count; });
        clock_.start();
    }
    void TearDown() override {
        if (QMessageBox* box = form_->errorReport().box()) box->close();
        form_.reset();
        board_.reset();
        ::unsetenv("TANKSIM_COM1");
    }

    void startBoard(std::vector<std::string> args) {
        args.insert(args.end(), {"--link", link_});
        board_ = std::make_unique<BoardProcess>(args);
        ASSERT_EQ(board_->device, link_);
    }

    // Runs the program until `frames` frames have passed. The frames must
    // come: the deadline is only reached when they have stopped.
    Stretch run(int frames = stretchFrames) {
        frames_ = 0;
        longestGap_ = 0;
        last_ = -1;
        bytes_ = 0;
        const long rss = residentKb();
        const double cpu = test::cpuSeconds();
        QElapsedTimer wall;
        wall.start();
        EXPECT_TRUE(test::pumpUntil([&] { return frames_ >= frames; }, 120000)) << "frames stopped";
        Stretch s;
        s.seconds = static_cast<double>(wall.nsecsElapsed()) / 1e9;
        s.frames = frames_;
        s.cpuMsPerFrame = 1000 * (test::cpuSeconds() - cpu) / std::max(frames_, 1);
        s.longestGapMs = static_cast<double>(longestGap_) / 1e6;
        s.rssGrowthKb = residentKb() - rss;
        s.bytesReceived = bytes_;
        return s;
    }

    static void print(const char* what, const Stretch& s) {
        std::printf(
            "[figures] %-28s %4d frames in %.2f s (%.1f/s), longest gap %.0f ms, CPU %.1f "
            "ms/frame, "
            "RSS %+ld kB, received %.1f kB/s\n",
            what, s.frames, s.seconds, s.pace(), s.longestGapMs, s.cpuMsPerFrame, s.rssGrowthKb,
            static_cast<double>(s.bytesReceived) / 1024 / s.seconds);
        std::fflush(stdout);
    }

    // Open turns on at the port watch's next look after the board's device
    // appears.
    void clickOpen() {
        EXPECT_TRUE(test::pumpUntil([&] { return form_->openButton->isEnabled(); }))
            << "Open stays grey";
        QTest::mouseClick(form_->openButton, Qt::LeftButton);
    }
    void closeBox() {
        if (QMessageBox* box = form_->errorReport().box())
            QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
        ASSERT_FALSE(form_->errorReport().isOpen());
    }
    bool closedAfterClose() const {
        return form_->setupButton->isEnabled() && !form_->onButton->isEnabled()
               && !form_->offButton->isEnabled();
    }

    Random random_{3};
    test::ScratchDir dir_;
    std::string link_;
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
    print("port closed", run());

    clickOpen();
    ASSERT_TRUE(form_->ComPort1->Connected());
    EXPECT_TRUE(test::pumpUntil([&] { return form_->vel1 == 20; })) << "no reading arrived";
    const Stretch open = run();
    print("port open, board polled", open);
    const std::string polls = board_->waitForLine("polls");
    EXPECT_FALSE(polls.empty());
    std::printf("[figures] board: %s\n", polls.c_str());

    board_->stop(SIGKILL);
    ASSERT_TRUE(test::pumpUntil([&] { return !form_->ComPort1->Connected(); }))
        << "the port stays open";
    const Stretch unplugged = run();
    print("board killed", unplugged);
    EXPECT_TRUE(closedAfterClose());
    ASSERT_TRUE(form_->errorReport().isOpen());
    // The failure, then what to do about it.
    EXPECT_EQ(form_->errorReport().message(),
              QStringLiteral("WriteFile function failed (Error: %1)\n").arg(EIO)
                  + QString::fromUtf8(tsim::lostBoardAdviceText()));
    EXPECT_EQ(form_->errorReport().shown(), 1);
    EXPECT_EQ(form_->errorReport().withheld(), 0);
    // Frames go on (run() waited for them), and no read loop takes the
    // processor between them: a loop spinning on the dead port would add
    // about a whole frame interval of processor time per frame, which a busy
    // machine does not stretch as it stretches the wall time.
    EXPECT_LT(unplugged.cpuMsPerFrame, open.cpuMsPerFrame + frameMs / 2.0);

    closeBox();
    startBoard({"--value", "1024"});
    clickOpen();
    ASSERT_TRUE(form_->ComPort1->Connected());
    EXPECT_TRUE(test::pumpUntil([&] { return form_->vel1 == 40; })) << "no reading after reopening";
    print("board restarted, reopened", run());
    EXPECT_FALSE(board_->waitForLine("polls").empty()) << "polls did not resume";
    EXPECT_EQ(form_->errorReport().shown(), 1);
}

TEST_F(Unplug, FaultyBoardsLeaveTheProgramResponsive) {
    struct Fault {
        const char* name;
        std::vector<std::string> args;
        double vel1;
    };
    const Fault faults[] = {
        {"digits without CR", {"--flood-digits"}, 0},
        {"10000 readings a second", {"--readings-per-second", "10000", "--value", "256"}, 10},
    };
    for (const Fault& f : faults) {
        // The pace without a board, just before: the machine's load changes
        // over a run, so the comparison is between neighbouring stretches.
        const Stretch baseline = run();
        print("no board", baseline);

        startBoard(f.args);
        clickOpen();
        ASSERT_TRUE(form_->ComPort1->Connected()) << f.name;
        ASSERT_TRUE(test::pumpUntil([&] { return bytes_ > 0; })) << f.name << ": nothing arrives";
        run(8);  // settle
        const Stretch s = run(50);
        print(f.name, s);
        EXPECT_GT(s.bytesReceived, 0) << f.name;
        EXPECT_EQ(form_->vel1, f.vel1) << f.name;
        EXPECT_LE(form_->readnum.size(), 11u) << f.name;
        EXPECT_GE(s.pace(), 0.25 * baseline.pace()) << f.name;
#ifndef __SANITIZE_ADDRESS__
        // (AddressSanitizer holds freed memory back in quarantine, so the
        // resident size says nothing about growth there.)
        EXPECT_LT(s.rssGrowthKb, 20 * 1024) << f.name;
#endif
        clickOpen();
        EXPECT_FALSE(form_->ComPort1->Connected());
        board_->stop(SIGTERM);
    }
    EXPECT_EQ(form_->errorReport().shown(), 0);
}

}  // namespace
}  // namespace tsim
