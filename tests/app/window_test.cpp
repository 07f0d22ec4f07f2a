#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QPaintEvent>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include "app/paintbox.h"
#include "app/tsimform.h"
#include "render/qimage.h"
#include "tests/render/pixels.h"
#include "tests/support/paints.h"
#include "tests/support/scratch_dir.h"

namespace tsim::test {
namespace {

// The window as the program starts it, shown; `ticking` leaves the frame
// timer running, otherwise the test steps frames itself.
struct Window {
    // No USB serial device is plugged into an empty folder: the machine's own
    // boards do not change what the window shows.
    explicit Window(bool ticking = false, std::uint64_t seed = 1234)
        : random(seed), form(random, nullptr, QString::fromStdString(noBoards.path())) {
        // FormCreate starts the frame timer, so stopping it has to come afterwards. No event loop
        // runs between the two calls, so no tick can slip in.
        form.FormCreate();
        if (!ticking) form.Timer1->stop();
        form.show();
        // Grabbing pixels needs a window the platform has really put up. The long limit is for
        // slow machines; the wait ends as soon as the window is exposed.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&form, 60000));
    }
    // What the window shows now, as the platform holds it.
    QImage shown(const QRect& r) {
        // Reads the pixels back from the screen instead of rendering the widget again, so a frame
        // that was drawn into the bitmap but never painted is noticed. The rectangle is in window
        // coordinates.
        return form.screen()
            ->grabWindow(form.winId(), r.x(), r.y(), r.width(), r.height())
            .toImage();
    }

    // The order of these members matters: `form` is built from the folder's path and from
    // `random`, so both must exist before it, and they are destroyed after it.
    test::ScratchDir noBoards;
    Random random;
    TsimForm form;
};

// Finds the thumb's rectangle in the slider's own coordinates by asking the style, so tests can
// aim the mouse at it and compare its height. The option is filled by hand because QSlider's own
// method for that is protected. A field left out here would make the style answer for a different
// slider than the one on screen.
QRect handleRect(QSlider* s) {
    QStyleOptionSlider opt;
    opt.initFrom(s);
    opt.subControls = QStyle::SC_All;
    opt.orientation = s->orientation();
    opt.minimum = s->minimum();
    opt.maximum = s->maximum();
    opt.sliderPosition = s->sliderPosition();
    opt.sliderValue = s->value();
    opt.singleStep = s->singleStep();
    opt.pageStep = s->pageStep();
    // This expression is right for vertical sliders only; a horizontal one would also have to take
    // the layout direction into account.
    opt.upsideDown = !s->invertedAppearance();  // vertical sliders count up from the bottom
    opt.tickPosition = s->tickPosition();
    opt.tickInterval = s->tickInterval();
    return s->style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, s);
}

TEST(WindowStartUp, ControlsSitWhereTheFormPutsThem) {
    Window w;
    TsimForm& f = w.form;
    EXPECT_EQ(f.windowTitle(), QStringLiteral("simForm"));
    EXPECT_EQ(f.size(), QSize(1366, 745));
    EXPECT_EQ(f.PaintBox1->parentWidget(), &f);
    EXPECT_EQ(f.Panel1->parentWidget(), &f);
    EXPECT_EQ(f.PaintBox1->geometry(), QRect(0, 0, 1283, 745));
    EXPECT_EQ(f.Panel1->geometry(), QRect(1283, 0, 83, 745));

    // Geometry is relative to Panel1, not to the window: Close at x = 6 stands at 1283 + 6 = 1289
    // in the window.
    struct Place {
        QWidget* control;
        QRect geometry;
        QString caption;
        bool enabled;
    };
    // Open is expected to be disabled because `Window` looks for devices in an empty folder.
    const Place places[] = {
        {f.TrackBar1, {16, 0, 45, 105}, {}, true},
        {f.TrackBar2, {16, 144, 45, 105}, {}, true},
        {f.TrackBar3, {16, 280, 45, 105}, {}, true},
        {f.heaterCheckBox, {14, 432, 65, 17}, "Heater", true},
        {f.setupButton, {6, 552, 75, 25}, "Setup", false},
        {f.openButton, {6, 583, 75, 25}, "Open", false},
        {f.onButton, {6, 614, 75, 25}, "LED on", false},
        {f.offButton, {6, 645, 75, 25}, "LED off", false},
        {f.closeButton, {6, 696, 75, 25}, "Close", true},
    };
    for (const Place& p : places) {
        SCOPED_TRACE(p.control->metaObject()->className());
        SCOPED_TRACE(p.caption.toStdString());
        EXPECT_EQ(p.control->parentWidget(), f.Panel1);
        EXPECT_EQ(p.control->geometry(), p.geometry);
        EXPECT_EQ(p.control->isEnabled(), p.enabled);
        // Sliders are no QAbstractButton, so their empty captions in the table are not compared
        // with anything.
        if (auto* b = qobject_cast<QAbstractButton*>(p.control)) {
            EXPECT_EQ(b->text(), p.caption);
        }
    }

    // Labels: their place and height; wide enough for the caption in the
    // font actually used (the form's widths are Tahoma's).
    struct LabelPlace {
        QLabel* label;
        QRect geometry;
        const char* caption;
    };
    const LabelPlace labels[] = {{f.Label1, {16, 104, 41, 13}, "Viscosity"},
                                 {f.Label2, {16, 247, 57, 13}, "Left valve"},
                                 {f.Label3, {16, 385, 54, 13}, "Right valve"}};
    for (const LabelPlace& l : labels) {
        EXPECT_EQ(l.label->parentWidget(), f.Panel1);
        EXPECT_EQ(l.label->text(), QString::fromLatin1(l.caption));
        EXPECT_EQ(l.label->pos(), l.geometry.topLeft());
        EXPECT_EQ(l.label->height(), 13);
        // Width has only lower bounds: at least the form's width, and more if the caption needs it
        // in the font in use.
        EXPECT_GE(l.label->width(), l.geometry.width());
        EXPECT_GE(l.label->width(), l.label->fontMetrics().horizontalAdvance(l.label->text()));
        EXPECT_LE(l.label->geometry().right(), f.Panel1->width());
        EXPECT_EQ(l.label->palette().color(QPalette::WindowText), QColor(Qt::white));
    }
    EXPECT_EQ(f.heaterCheckBox->palette().color(QPalette::WindowText), QColor(Qt::white));

    EXPECT_EQ(f.font().pixelSize(), 11);
    // This is the family the form asks for. Qt may draw with another font where it is not
    // installed, which is why the label widths above are not exact.
    EXPECT_EQ(f.font().families().value(0), QStringLiteral("Tahoma"));
    EXPECT_EQ(f.Label1->font().pixelSize(), 11);
}

// The form is made without `Window`, whose constructor calls FormCreate at once, so that the state
// before that call can be checked too.
TEST(WindowStartUp, TankAndParameters) {
    Random random(99);
    TsimForm f(random);
    // Building the controls runs no handler: the slider positions are set
    // before any change handler could see them.
    EXPECT_EQ(f.diff, 0);
    EXPECT_FALSE(f.Timer1->isActive());

    f.FormCreate();
    EXPECT_EQ(f.N, 745);
    EXPECT_EQ(f.M, 1283);
    // The grid matches the picture cut into cells of ten pixels with the remainder dropped: 1283 /
    // 10 = 128 and 745 / 10 = 74. The heater test uses the same scale to go from cells to pixels.
    EXPECT_EQ(f.Mv, 128);
    EXPECT_EQ(f.Nv, 74);
    EXPECT_EQ(f.markerN, 12000);
    // Follows from the first slider standing at 9: (10 - 9) / 60. The valves stand at 10, which
    // gives a speed of 0.
    EXPECT_EQ(f.diff, 1 / 60.0);
    EXPECT_EQ(f.vel1, 0);
    EXPECT_EQ(f.vel2, 0);
    // Two draws for each of the 12000 markers. An extra draw anywhere in FormCreate would shift
    // the random sequence of all later frames.
    EXPECT_EQ(random.draws(), 24000u);
    EXPECT_TRUE(f.readnum.isEmpty());
    EXPECT_EQ(f.TrackBar1->value(), 9);
    EXPECT_EQ(f.TrackBar2->value(), 10);
    EXPECT_EQ(f.TrackBar3->value(), 10);
    EXPECT_FALSE(f.heaterCheckBox->isChecked());
    EXPECT_FALSE(f.heaterOn());
    EXPECT_TRUE(f.testAttribute(Qt::WA_OpaquePaintEvent));
    EXPECT_TRUE(f.Timer1->isActive());
    EXPECT_EQ(f.Timer1->interval(), 60);
    // Open follows the board's plugging once a second.
    const QTimer* watch = f.findChild<QTimer*>(QStringLiteral("portWatch"));
    ASSERT_NE(watch, nullptr);
    EXPECT_TRUE(watch->isActive());
    EXPECT_EQ(watch->interval(), 1000);

    ASSERT_TRUE(f.bitmap1);
    EXPECT_EQ(f.bitmap1->width(), 1283);
    // The bitmap is 23 rows taller than the 745 rows of the paint box; the resize test looks at
    // those rows.
    EXPECT_EQ(f.bitmap1->height(), 768);
    const QImage& b = tsim::imageCopy(*f.bitmap1);
    EXPECT_EQ(b.copy(0, 0, 1283, 768), [] {
        // Comparing QImages also compares their formats, so the expected image needs the same one
        // as the copy.
        QImage white(1283, 768, QImage::Format_RGB32);
        white.fill(Qt::white);
        return white;
    }());
}

TEST(WindowStartUp, BeforeTheFirstFrameTheWindowShowsTheWhiteBitmap) {
    Window w;
    const QImage img = w.shown(QRect(0, 0, 1366, 745));
    ASSERT_EQ(img.size(), QSize(1366, 745));
    // Steps of 31 and 29 keep the samples from all falling on the same place within the ten-pixel
    // cells. The last row sampled is 24 * 31 = 744, the bottom one. ASSERT stops at the first
    // wrong pixel instead of reporting hundreds.
    for (int y = 0; y < 745; y += 31)
        for (int x = 0; x < 1283; x += 29) ASSERT_EQ(at(img, x, y), kWhite) << x << "," << y;
    // The panel is sky blue where no control covers it.
    EXPECT_EQ(at(img, 1283, 500), (Rgb{166, 202, 240}));
    // The last pixel of the window; the next sample lies below Close, which ends at y = 696 + 25 =
    // 721.
    EXPECT_EQ(at(img, 1365, 744), (Rgb{166, 202, 240}));
    EXPECT_EQ(at(img, 1290, 740), (Rgb{166, 202, 240}));
}

TEST(WindowStartUp, TabOrderAndFirstFocus) {
    Window w;
    TsimForm& f = w.form;
    const std::vector<QWidget*> expected = {f.closeButton, f.TrackBar1, f.openButton,
                                            f.setupButton, f.onButton,  f.offButton,
                                            f.TrackBar2,   f.TrackBar3, f.heaterCheckBox};
    std::vector<QWidget*> chain;
    QWidget* w0 = f.closeButton;
    // Qt's focus chain is a ring that also holds widgets which take no focus, such as the labels.
    // The walk keeps the expected controls in the order met and stops when the next widget is the
    // one it started from.
    for (QWidget* n = w0; chain.size() < 40; n = n->nextInFocusChain()) {
        if (std::find(expected.begin(), expected.end(), n) != expected.end()) chain.push_back(n);
        if (n->nextInFocusChain() == w0) break;
    }
    EXPECT_EQ(chain, expected);
    // focusWidget gives the child that has or will get the focus within this window, so the check
    // does not depend on the window being active.
    EXPECT_EQ(f.focusWidget(), f.closeButton);
}

TEST(WindowSliders, RangesStepsAndTicks) {
    Window w;
    for (QSlider* s : {w.form.TrackBar1, w.form.TrackBar2, w.form.TrackBar3}) {
        EXPECT_EQ(s->orientation(), Qt::Vertical);
        EXPECT_EQ(s->minimum(), 0);
        EXPECT_EQ(s->maximum(), 10);
        EXPECT_EQ(s->singleStep(), 1);
        EXPECT_EQ(s->pageStep(), 2);
        EXPECT_EQ(s->tickPosition(), QSlider::TicksRight);
        EXPECT_EQ(s->tickInterval(), 1);
        // Position 0 is drawn at the top, 10 at the bottom.
        const int at10 = handleRect(s).center().y();
        // With signals blocked the form's handlers do not run while the thumb is moved just to be
        // measured. The position itself still changes, and that is what `handleRect` reads.
        s->blockSignals(true);
        s->setValue(0);
        const int at0 = handleRect(s).center().y();
        s->setValue(10);
        s->blockSignals(false);
        // Asking for more than 40 pixels of the slider's 105 shows both the direction and a real
        // length of travel.
        EXPECT_LT(at0 + 40, at10);
    }
}

TEST(WindowSliders, KeysMoveThumbsAndSetTheValues) {
    // `position` is where the slider ends after all keys, and `value` follows from it: (10 -
    // position) / 60 for viscosity, (10 - position) * 4 for a valve. "left valve middle" goes 10,
    // 8, 6, 5 and so gives 5 * 4 = 20. Keys that would pass an end stop there, as with Right at
    // the bottom.
    struct Case {
        const char* name;
        int slider;  // 1, 2, 3
        std::vector<Qt::Key> keys;
        int position;
        double value;  // diff, vel1 or vel2
    };
    const Case cases[] = {
        {"viscosity End", 1, {Qt::Key_End}, 10, 0},
        {"viscosity Home", 1, {Qt::Key_Home}, 0, 10 / 60.0},
        {"viscosity Up", 1, {Qt::Key_Up}, 8, 2 / 60.0},
        {"viscosity Page Up", 1, {Qt::Key_PageUp}, 7, 3 / 60.0},
        {"viscosity Down", 1, {Qt::Key_Down}, 10, 0},
        {"viscosity middle", 1, {Qt::Key_PageUp, Qt::Key_PageUp}, 5, 5 / 60.0},
        {"left valve Home", 2, {Qt::Key_Home}, 0, 40},
        {"left valve Up", 2, {Qt::Key_Up}, 9, 4},
        {"left valve middle", 2, {Qt::Key_PageUp, Qt::Key_PageUp, Qt::Key_Up}, 5, 20},
        {"left valve back to the bottom", 2, {Qt::Key_Home, Qt::Key_End}, 10, 0},
        {"right valve Home", 3, {Qt::Key_Home}, 0, 40},
        {"right valve Page Up", 3, {Qt::Key_PageUp}, 8, 8},
        {"right valve Page Down", 3, {Qt::Key_Home, Qt::Key_PageDown}, 2, 32},
        {"viscosity Left", 1, {Qt::Key_Left}, 8, 2 / 60.0},
        {"viscosity Right", 1, {Qt::Key_Home, Qt::Key_Right}, 1, 9 / 60.0},
        {"left valve Left Left Right", 2, {Qt::Key_Left, Qt::Key_Left, Qt::Key_Right}, 9, 4},
        {"right valve Right at the bottom", 3, {Qt::Key_Right}, 10, 0},
    };
    for (const Case& c : cases) {
        // A new window for each case, so the keys start from the initial positions 9, 10 and 10
        // and no case depends on the one before.
        Window w;
        TsimForm& f = w.form;
        QSlider* s = c.slider == 1 ? f.TrackBar1 : c.slider == 2 ? f.TrackBar2 : f.TrackBar3;
        for (Qt::Key k : c.keys) QTest::keyClick(s, k);
        EXPECT_EQ(s->value(), c.position) << c.name;
        // The slider's parameter takes its value; the others keep theirs.
        EXPECT_EQ(f.diff, c.slider == 1 ? c.value : 1 / 60.0) << c.name;
        EXPECT_EQ(f.vel1, c.slider == 2 ? c.value : 0) << c.name;
        EXPECT_EQ(f.vel2, c.slider == 3 ? c.value : 0) << c.name;
    }
}

// As on the desktop's track bars, from the middle, where no step is cut
// short by an end: Left, Up and Page Up lower the position and move the thumb
// up, Right, Down and Page Down raise it and move the thumb down; Home goes to
// the top, End to the bottom. The slider's parameter follows.
TEST(WindowSliders, KeysFromTheMiddleMoveTheThumbLikeTheDesktopsTrackBars) {
    struct Case {
        Qt::Key key;
        int position;  // from 5
    };
    const Case cases[] = {
        {Qt::Key_Left, 4},  {Qt::Key_Up, 4},   {Qt::Key_PageUp, 3},   {Qt::Key_Home, 0},
        {Qt::Key_Right, 6}, {Qt::Key_Down, 6}, {Qt::Key_PageDown, 7}, {Qt::Key_End, 10},
    };
    Window w;
    TsimForm& f = w.form;
    for (QSlider* s : {f.TrackBar1, f.TrackBar2, f.TrackBar3})
        for (const Case& c : cases) {
            s->setValue(5);
            const int thumb = handleRect(s).center().y();
            QTest::keyClick(s, c.key);
            const std::string key = QKeySequence(c.key).toString().toStdString();
            EXPECT_EQ(s->value(), c.position) << key;
            EXPECT_EQ(handleRect(s).center().y() < thumb, c.position < 5)
                << key << ": the thumb moves the wrong way";
            const int rest = 10 - c.position;
            const double got = s == f.TrackBar1 ? f.diff : s == f.TrackBar2 ? f.vel1 : f.vel2;
            EXPECT_EQ(got, s == f.TrackBar1 ? rest / 60.0 : 4.0 * rest) << key;
        }
}

TEST(WindowSliders, DraggingAThumbUpRaisesTheJetSpeed) {
    Window w;
    QSlider* s = w.form.TrackBar3;
    const QPoint from = handleRect(s).center();
    QTest::mousePress(s, Qt::LeftButton, {}, from);
    // Moves in steps of five pixels, like a hand would, so the slider follows a drag and not one
    // jump. The release at y = 0 brings the thumb to the top, position 0, hence the speed (10 - 0)
    // * 4 = 40.
    for (int y = from.y(); y >= 0; y -= 5) QTest::mouseMove(s, QPoint(from.x(), y));
    QTest::mouseRelease(s, Qt::LeftButton, {}, QPoint(from.x(), 0));
    EXPECT_EQ(s->value(), 0);
    EXPECT_EQ(w.form.vel2, 40);
    EXPECT_EQ(w.form.vel1, 0);
}

TEST(WindowSliders, ClickingTheChannelAboveTheThumbMovesItUp) {
    Window w;
    QSlider* s = w.form.TrackBar1;
    const QRect handle = handleRect(s);
    QTest::mouseClick(s, Qt::LeftButton, {}, QPoint(handle.center().x(), handle.top() - 30));
    // How far a click in the channel moves the thumb is up to the style, so only the direction is
    // fixed. The viscosity must match whatever position results: 7, for example, gives 3 / 60.
    EXPECT_LT(s->value(), 9);
    EXPECT_EQ(w.form.diff, (10 - s->value()) / 60.0);
}

TEST(WindowFrame, ATickMovesThePictureAndShowsItAtOnce) {
    Window w;
    TsimForm& f = w.form;
    // Both valves are set to 40 first, so that the frames have jets to move the picture with.
    QTest::keyClick(f.TrackBar2, Qt::Key_Home);
    QTest::keyClick(f.TrackBar3, Qt::Key_Home);

    // Count the window's paints, and see that nothing queued runs meanwhile.
    Paints paints;
    f.installEventFilter(&paints);
    bool queuedRan = false;
    // A zero timer fires as soon as an event loop runs. If it has not fired after the frame, the
    // paint happened inside `Timer1Timer` itself and was not left for later.
    QTimer::singleShot(0, &f, [&] { queuedRan = true; });

    const std::vector<double> x0 = f.markerx;
    f.Timer1Timer();
    EXPECT_GE(paints.count, 1);
    EXPECT_FALSE(queuedRan);
    EXPECT_NE(f.markerx, x0);
    // Cut to 745 rows, the height of the paint box, since the bitmap is taller than what is
    // compared on screen.
    const QImage frame1 = tsim::imageCopy(*f.bitmap1).copy(0, 0, 1283, 745);
    EXPECT_EQ(w.shown(QRect(0, 0, 1283, 745)), frame1);
    EXPECT_EQ(at(frame1, 50, 384), kBlue);

    f.Timer1Timer();
    const QImage frame2 = tsim::imageCopy(*f.bitmap1).copy(0, 0, 1283, 745);
    EXPECT_NE(frame2, frame1);
    EXPECT_EQ(w.shown(QRect(0, 0, 1283, 745)), frame2);
    // `paints` is declared after the window and so destroyed before it; the form should not keep
    // it as a filter.
    f.removeEventFilter(&paints);
}

TEST(WindowFrame, TheTimerRunsFramesOnItsOwn) {
    Window w(true);
    const std::vector<double> x0 = w.form.markerx;
    const std::uint64_t draws = w.random.draws();
    // Frames are counted by their random draws. One frame is taken as 2 * (128 * 74 + 12000) =
    // 42944 draws, so this waits for three frames' worth, 128832. A change in the draws per frame
    // must be carried over here.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return w.random.draws() >= draws + 3 * 2 * (128 * 74 + 12000); }, 60000));
    EXPECT_NE(w.form.markerx, x0);
    EXPECT_NE(at(tsim::imageCopy(*w.form.bitmap1), 600, 100), kWhite);
}

TEST(WindowFrame, HeaterIsSeenByTheNextFrame) {
    Window w;
    TsimForm& f = w.form;
    f.Timer1Timer();
    QTest::mouseClick(f.heaterCheckBox, Qt::LeftButton, {}, QPoint(8, 8));
    ASSERT_TRUE(f.heaterCheckBox->isChecked());
    EXPECT_TRUE(f.heaterOn());
    // The click only sets the box; the temperature changes when a frame reads `heaterOn`. Cell
    // [64][74] lies in the middle of the bottom row, around pixel (640, 740).
    EXPECT_EQ(f.temperature[64][74], 0);  // nothing at once
    f.Timer1Timer();
    EXPECT_EQ(f.temperature[64][74], 10);
    // The strip's discs are red now, in the bitmap and in the window.
    const QImage img = w.shown(QRect(0, 0, 1283, 745));
    int red = 0;
    // Looks at 13 columns in two rows, 26 disc centres at ten pixels per cell. Requiring 20 leaves
    // room for six that are covered.
    for (int a = 58; a <= 70; ++a)
        for (int b : {73, 74}) red += at(img, a * 10, b * 10) == Rgb{250, 0, 0};
    EXPECT_GE(red, 20);  // a streak may lie over a few centres
}

TEST(WindowFrame, ClickingThePictureChangesNothing) {
    Window w;
    TsimForm& f = w.form;
    f.Timer1Timer();
    const QImage before = tsim::imageCopy(*f.bitmap1);
    const std::vector<double> x0 = f.markerx;
    const double d = f.diff, v1 = f.vel1, v2 = f.vel2;
    QTest::mouseClick(f.PaintBox1, Qt::LeftButton, {}, QPoint(400, 300));
    QTest::mouseClick(f.PaintBox1, Qt::RightButton, {}, QPoint(50, 384));
    // Lets anything the clicks may have queued run before the state is compared.
    QTest::qWait(20);
    EXPECT_EQ(tsim::imageCopy(*f.bitmap1), before);
    EXPECT_EQ(f.markerx, x0);
    EXPECT_EQ(f.diff, d);
    EXPECT_EQ(f.vel1, v1);
    EXPECT_EQ(f.vel2, v2);
    EXPECT_FALSE(f.errorReport().isOpen());
}

TEST(WindowLayout, ResizingKeepsThePictureAndMovesThePanel) {
    Window w;
    TsimForm& f = w.form;
    f.Timer1Timer();
    f.resize(1500, 800);
    QTest::qWait(20);
    EXPECT_EQ(f.PaintBox1->geometry(), QRect(0, 0, 1283, 745));
    // The panel keeps its width of 83 and stays at the right edge: 1500 - 83 = 1417. Its height
    // follows the window's.
    EXPECT_EQ(f.Panel1->geometry(), QRect(1417, 0, 83, 800));
    // Rows 745..767 of the bitmap show below the paint area; below them and
    // between picture and panel, the window's own colour.
    f.repaint();
    const QImage img = w.shown(QRect(0, 0, 1500, 800));
    EXPECT_EQ(img.copy(0, 745, 1283, 23), tsim::imageCopy(*f.bitmap1).copy(0, 745, 1283, 23));
    EXPECT_EQ(img.copy(0, 0, 1283, 745), tsim::imageCopy(*f.bitmap1).copy(0, 0, 1283, 745));
    const QColor face = f.palette().color(QPalette::Window);
    // Row 790 is below the bitmap's last row, 767, and x = 1350 lies between the picture's end at
    // 1283 and the panel at 1417.
    EXPECT_EQ(at(img, 100, 790), rgb(face.rgb()));
    EXPECT_EQ(at(img, 1350, 300), rgb(face.rgb()));
    EXPECT_EQ(at(img, 1420, 790), (Rgb{166, 202, 240}));

    // A narrow window lets the panel cover the right of the picture.
    f.resize(1200, 745);
    QTest::qWait(20);
    EXPECT_EQ(f.PaintBox1->geometry(), QRect(0, 0, 1283, 745));
    EXPECT_EQ(f.Panel1->geometry(), QRect(1117, 0, 83, 745));
    // The button keeps its place inside the panel, so it moves along with it: 1117 + 6 = 1123.
    EXPECT_EQ(f.closeButton->mapTo(&f, QPoint(0, 0)), QPoint(1123, 696));
}

// Close has the focus at start; Return or Enter presses it, as on the desktop.
TEST(WindowClose, ReturnOrEnterPressesTheFocusedCloseButton) {
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
        // The key closes the window, so each key needs its own.
        Window w;
        ASSERT_EQ(w.form.focusWidget(), w.form.closeButton);
        QTest::keyClick(w.form.focusWidget(), key);
        EXPECT_FALSE(w.form.isVisible()) << QKeySequence(key).toString().toStdString();
    }
}

TEST(WindowClose, CloseButtonAndCloseBoxEndTheProgramAtOnce) {
    for (int how = 0; how < 2; ++how) {
        Window w(true);
        // The zero timer delays the close until `exec` below is running. Closing earlier would
        // leave the loop with no window whose closing could end it.
        QTimer::singleShot(0, &w.form, [&] {
            if (how == 0)
                QTest::mouseClick(w.form.closeButton, Qt::LeftButton);
            else
                w.form.windowHandle()->close();  // the window's close box
        });
        // Ends the loop if closing does not. The code 99 tells this apart from the normal exit
        // code 0.
        QTimer::singleShot(60000, qApp, [] { qApp->exit(99); });
        EXPECT_EQ(qApp->exec(), 0) << how;
        EXPECT_FALSE(w.form.isVisible()) << how;
    }
}

// A state that makes the buoyancy stage overflow on every frame.
void poison(TsimForm& f) {
    // Either value alone is finite, but the sum of the two neighbours goes beyond the range of
    // double.
    f.temperature[20][20] = std::numeric_limits<double>::max();
    f.temperature[20][21] = std::numeric_limits<double>::max();
}

// Clears the working grids as well as the main ones, so no huge or infinite value from the failed
// frames gets into the next one. Sizes are taken from each grid itself.
void heal(TsimForm& f) {
    for (Grid* g : {&f.vx, &f.vy, &f.temperature, &f.vxtemp, &f.vytemp, &f.temp_temp})
        for (int i = 0; i < g->columns(); ++i)
            for (int j = 0; j < g->rows(); ++j) (*g)[i][j] = 0;
}

TEST(WindowErrors, AFailingFrameShowsOneBoxAndTheTimerGoesOn) {
    Window w(true);
    TsimForm& f = w.form;
    f.heaterCheckBox->setChecked(true);
    // Proves that healthy frames run with the heater on before the state is spoiled, so a later
    // error box can only come from `poison`.
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.temperature[64][74] == 10; }, 60000));
    ASSERT_FALSE(f.errorReport().isOpen());

    poison(f);
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.errorReport().isOpen(); }, 60000));
    QMessageBox* box = f.errorReport().box();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), QStringLiteral("Floating point overflow in addforces"));
    EXPECT_EQ(box->icon(), QMessageBox::Critical);
    EXPECT_TRUE(box->isModal());

    // The frame ended at the failing stage: no tracer moved, nothing drawn.
    const std::vector<double> x0 = f.markerx;
    const QImage picture = tsim::imageCopy(*f.bitmap1);
    // Every further tick fails the same way while the box is open: no second box.
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.errorReport().withheld() >= 3; }, 60000));
    EXPECT_EQ(f.errorReport().shown(), 1);
    int boxes = 0;
    // Counts the visible message boxes Qt itself knows of, independently of the report's own
    // counter.
    for (QWidget* top : QApplication::topLevelWidgets())
        boxes += qobject_cast<QMessageBox*>(top) != nullptr && top->isVisible();
    EXPECT_EQ(boxes, 1);
    EXPECT_EQ(f.markerx, x0);
    EXPECT_EQ(tsim::imageCopy(*f.bitmap1), picture);

    // Mend the state: the next tick runs a full frame though the box is open.
    heal(f);
    // Markers are waited for before the picture, since a frame moves them before it draws.
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.markerx != x0; }, 60000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return tsim::imageCopy(*f.bitmap1) != picture; }, 60000));
    EXPECT_EQ(f.errorReport().shown(), 1);

    // Closed, a new failure opens a new box.
    box->close();
    // The report must see the box as closed before the state is spoiled again; otherwise the new
    // failure would be withheld, not shown.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.errorReport().isOpen(); }, 60000));
    poison(f);
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.errorReport().isOpen(); }, 60000));
    EXPECT_EQ(f.errorReport().shown(), 2);
    f.errorReport().box()->close();
}

}  // namespace
}  // namespace tsim::test
