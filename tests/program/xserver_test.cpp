#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <QCheckBox>
#include <QGuiApplication>
#include <QScreen>
#include <QSlider>
#include <QTest>
#include <QTimer>

#include <xcb/xcb.h>

#include "app/paintbox.h"
#include "app/sharedpicture.h"
#include "app/tsimform.h"
#include "tests/render/pixels.h"
#include "tests/support/paints.h"

// The program's window on a real X server (run on an Xvfb of its own), its pixels
// read back from the server. No window manager is running there, so nothing
// here waits for the window to become active.

namespace tsim::test {
namespace {

QImage onScreen(TsimForm& f) { return f.screen()->grabWindow(f.winId()).toImage(); }

bool insideJetBox(int x, int y) {
    return y >= 379 && y < 389 && ((x >= 45 && x < 55) || (x >= 1228 && x < 1238));
}

TEST(XServer, TheWindowShowsTheTankAndTheHeater) {
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    Random random(2024);
    TsimForm form(random);
    form.FormCreate();
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form, 60000));
    EXPECT_EQ(form.size(), QSize(1366, 745));
    EXPECT_EQ(form.devicePixelRatio(), 1.0);

    // The paint area is a window of its own here, showing the picture from
    // memory the X server reads.
    EXPECT_TRUE(form.PaintBox1->paintsOnScreen());
    Paints paints;
    form.installEventFilter(&paints);
    form.PaintBox1->installEventFilter(&paints);
    QTest::keyClick(form.TrackBar2, Qt::Key_Home);
    QTest::keyClick(form.TrackBar3, Qt::Key_Home);
    ASSERT_TRUE(QTest::qWaitFor([&] { return paints.count >= 15; }, 60000));

    const QImage img = onScreen(form);
    ASSERT_EQ(img.size(), QSize(1366, 745));
    int black = 0, streaks = 0;
    for (int y = 0; y < 745; ++y)
        for (int x = 0; x < 1283; ++x) {
            if (insideJetBox(x, y)) continue;
            const Rgb c = at(img, x, y);
            black += c == kBlack;
            // Streak colours: red ramps up first, blue only at the fastest.
            streaks += c != kBlack && c.r > 0 && c.g <= c.r && c.b <= c.g;
        }
    EXPECT_GT(black, 1283 * 745 / 2);                  // a black tank
    EXPECT_GT(streaks, 2000);                          // with coloured tracers in it
    EXPECT_EQ(black + streaks, 1283 * 745 - 2 * 100);  // and nothing else
    EXPECT_EQ(at(img, 50, 384), kBlue);
    EXPECT_EQ(at(img, 1233, 384), kBlue);
    EXPECT_EQ(at(img, 1283, 500), (Rgb{166, 202, 240}));
    EXPECT_EQ(at(img, 1360, 740), (Rgb{166, 202, 240}));
    // The heater is off: its strip is not red.
    EXPECT_NE(at(img, 640, 740), (Rgb{250, 0, 0}));

    QTest::mouseClick(form.heaterCheckBox, Qt::LeftButton, {}, QPoint(8, 8));
    ASSERT_TRUE(form.heaterCheckBox->isChecked());
    const int clicked = paints.count;
    ASSERT_TRUE(QTest::qWaitFor([&] { return paints.count >= clicked + 2; }, 60000));
    const QImage heated = onScreen(form);
    int red = 0;
    for (int a = 58; a <= 70; ++a)
        for (int b : {73, 74}) red += at(heated, a * 10, b * 10) == Rgb{250, 0, 0};
    EXPECT_GE(red, 20) << "of the 26 disc centres, a few may lie under streaks";
    form.removeEventFilter(&paints);
    form.PaintBox1->removeEventFilter(&paints);
}

// What the server shows is the frame drawn, every pixel of it, after a repaint
// of the whole window (an uncovering) as after each tick; and a window taller
// than the paint area shows the picture's lower rows beneath it.
TEST(XServer, TheWindowShowsTheFrameDrawn) {
    Random random(7);
    TsimForm form(random);
    form.FormCreate();
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form, 60000));
    Paints paints;
    form.PaintBox1->installEventFilter(&paints);
    QTest::keyClick(form.TrackBar2, Qt::Key_Home);
    ASSERT_TRUE(QTest::qWaitFor([&] { return paints.count >= 10; }, 60000));
    form.Timer1->stop();
    form.PaintBox1->removeEventFilter(&paints);
    const QRect shown(0, 0, 1283, 745);
    const auto differing = [&](const QImage& img, const QRect& area) {
        int n = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                n += (img.pixel(x, y) & 0xffffff) != (form.bitmap1->pixel(x, y) & 0xffffff);
        return n;
    };
    EXPECT_EQ(differing(onScreen(form), shown), 0);

    form.repaint();
    EXPECT_EQ(differing(onScreen(form), shown), 0);

    form.resize(1366, 800);
    ASSERT_TRUE(QTest::qWaitFor([&] { return onScreen(form).height() == 800; }, 60000));
    QImage taller;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            taller = onScreen(form);
            return differing(taller, QRect(0, 0, 1283, 768)) == 0;
        },
        60000))
        << differing(taller, shown) << " pixels differ in the paint area, "
        << differing(taller, QRect(0, 745, 1283, 23)) << " beneath it";
}

// The server's answer behind a put comes by itself: read() turns true while
// this process only looks, never waits; and a picture drawn after awaitRead()
// shows as drawn.
TEST(XServer, TheServerSaysWhenItHasReadAPicture) {
    QWidget window;
    window.resize(64, 48);
    auto* box = new QWidget(&window);
    box->setGeometry(0, 0, 40, 30);
    EXPECT_EQ(SharedPicture::create(box, 0, 30), nullptr);
    const std::unique_ptr<SharedPicture> shared = SharedPicture::create(box, 40, 30);
    ASSERT_NE(shared, nullptr);
    EXPECT_TRUE(box->testAttribute(Qt::WA_PaintOnScreen));
    std::unique_ptr<Bitmap> picture = shared->takeBitmap();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 60000));

    for (int n = 0; n < 3; ++n) {
        shared->awaitRead();
        picture->brush.color = n == 1 ? red : blue;
        picture->fillRect(0, 0, 40, 30);
        shared->put(QRegion(0, 0, 40, 30));
        ASSERT_TRUE(QTest::qWaitFor([&] { return shared->read(); }, 60000));
        const QImage img = box->screen()->grabWindow(box->winId()).toImage();
        EXPECT_EQ(at(img, 39, 29), n == 1 ? kRed : kBlue);
    }
}

// The window draws the next frame into the shared picture only once the
// server has read the last one out of it. Another client holds the server (a
// grab) while the window puts a frame, so the server cannot read it until let
// go: the next redraw must not end before then.
TEST(XServer, TheWindowDrawsOnlyIntoAPictureTheServerHasRead) {
    Random random(11);
    TsimForm form(random);
    form.FormCreate();
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form, 60000));
    ASSERT_TRUE(form.PaintBox1->paintsOnScreen());
    form.Timer1->stop();
    form.redraw();

    xcb_connection_t* holder = xcb_connect(nullptr, nullptr);
    ASSERT_EQ(xcb_connection_has_error(holder), 0);
    xcb_grab_server(holder);
    // Requests are carried out in order: with this answer the grab holds.
    std::free(xcb_get_input_focus_reply(holder, xcb_get_input_focus(holder), nullptr));

    QPaintEvent paint(form.PaintBox1->rect());
    form.PaintBox1->onPaint(&paint);
    std::atomic<bool> drawn{false}, letGo{false};
    std::thread release([&] {
        // Time enough for a redraw that does not wait to end, on a busy
        // machine too; one that waits ends only after this.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (!drawn && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        letGo = true;
        xcb_ungrab_server(holder);
        xcb_flush(holder);
    });
    form.redraw();
    const bool waited = letGo;
    drawn = true;
    release.join();
    std::free(xcb_get_input_focus_reply(holder, xcb_get_input_focus(holder), nullptr));
    xcb_disconnect(holder);
    EXPECT_TRUE(waited) << "drew into the picture while the server had not read it";
}

// The bytes the C library's allocator has handed out and not had back, over
// all its arenas (the X connection's replies are read on Qt's own thread).
long long heapInUse() {
    char* text = nullptr;
    std::size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    if (!out) return -1;
    malloc_info(0, out);
    std::fclose(out);
    const std::string info(text, size);
    std::free(text);
    // The totals over all arenas come last: free chunks, then what the
    // arenas hold from the system.
    const auto number = [&](const std::string& tag) {
        const std::size_t at = info.rfind(tag);
        if (at == std::string::npos) return -1LL;
        const std::size_t from = info.find("size=\"", at) + 6;
        return std::atoll(info.c_str() + from);
    };
    const long long fast = number("<total type=\"fast\""), rest = number("<total type=\"rest\"");
    const long long held = number("<system type=\"current\"");
    return fast < 0 || rest < 0 || held < 0 ? -1 : held - fast - rest;
}

// The window may paint several times between two frames: the answers to the
// earlier puts, never asked for, are let go instead of piling up in the
// connection, and the last one still comes.
TEST(XServer, PaintsBetweenFramesLeaveNoAnswerBehind) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator does not report through malloc_info";
#endif
    QWidget window;
    window.resize(64, 48);
    auto* box = new QWidget(&window);
    box->setGeometry(0, 0, 40, 30);
    const std::unique_ptr<SharedPicture> shared = SharedPicture::create(box, 40, 30);
    ASSERT_NE(shared, nullptr);
    std::unique_ptr<Bitmap> picture = shared->takeBitmap();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 60000));
    shared->put(QRegion(0, 0, 40, 30));
    shared->awaitRead();

    constexpr int kPuts = 4000;
    const long long before = heapInUse();
    ASSERT_GE(before, 0);
    for (int n = 0; n < kPuts; ++n) shared->put(QRegion(0, 0, 40, 30));
    // The answers come in order: once the last is here, every earlier one
    // has been read off the connection.
    shared->awaitRead();
    EXPECT_TRUE(shared->read());
    // Each answer kept would hold 32 bytes and more.
    EXPECT_LT(heapInUse() - before, kPuts * 8LL);
}

}  // namespace
}  // namespace tsim::test
