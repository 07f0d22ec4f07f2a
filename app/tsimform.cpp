#include "app/tsimform.h"

#include <algorithm>
#include <utility>

#include <QBackingStore>
#include <QCheckBox>
#include <QFileInfo>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QSlider>
#include <QTimer>

#include "app/paintbox.h"
#include "app/sharedpicture.h"
#include "app/trackbar.h"
#include "link/opentip.h"
#include "link/ports.h"
#include "link/protocol.h"
#include "link/reply.h"
#include "render/picture.h"
#include "render/qimage.h"
#include "render/redraw.h"
#include "solver/controls.h"
#include "solver/model.h"

namespace {

constexpr int clientWidth = tsim::model::clientWidth;
constexpr int clientHeight = tsim::model::paintHeight;
constexpr int panelWidth = 83;
const QColor skyBlue(166, 202, 240);

// Tahoma at 11 pixels; where it is missing, a close sans-serif.
QFont windowFont() {
    QFont font;
    font.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans Condensed"),
                      QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11);
    return font;
}

void whiteText(QWidget* w) {
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, Qt::white);
    p.setColor(QPalette::ButtonText, Qt::white);
    w->setPalette(p);
}

// A vertical slider 0..sliderMax with 0 at the top: Left, Up and Page Up move the
// thumb up (to a lower position), ticks on the right at every position.
QSlider* slider(QWidget* panel, int left, int top, int position) {
    auto* s = new TrackBar(panel);
    s->setGeometry(left, top, 45, 105);
    s->setRange(0, tsim::model::sliderMax);
    s->setSingleStep(tsim::model::sliderSingleStep);
    s->setPageStep(tsim::model::sliderPageStep);
    s->setTickPosition(QSlider::TicksRight);
    s->setTickInterval(1);
    s->setInvertedAppearance(true);
    s->setInvertedControls(true);
    s->setValue(position);
    return s;
}

// A label sizes itself to its text: where the fallback font is wider than
// Tahoma it grows to the right rather than cut its caption.
QLabel* label(QWidget* panel, int left, int top, int width, const QString& caption) {
    auto* l = new QLabel(caption, panel);
    l->setGeometry(left, top, std::max(width, l->fontMetrics().horizontalAdvance(caption)), 13);
    whiteText(l);
    return l;
}

QPushButton* button(QWidget* panel, int top, const QString& caption, bool enabled) {
    auto* b = new QPushButton(caption, panel);
    b->setGeometry(6, top, 75, 25);
    b->setEnabled(enabled);
    b->setAutoDefault(true);  // Return and Enter press the focused button
    return b;
}

}  // namespace

TsimForm::TsimForm(tsim::Random& random, QWidget* parent, const QString& serialById,
                   tsim::FormIntervals intervals)
    : QWidget(parent),
      tsim::Simulation(random,
                       [this] { return heaterCheckBox != nullptr && heaterCheckBox->isChecked(); }),
      errorReport_(this) {
    setObjectName(QStringLiteral("simForm"));
    setWindowTitle(QStringLiteral("simForm"));
    setFont(windowFont());
    resize(clientWidth, clientHeight);

    PaintBox1 = new PaintBox(this);
    PaintBox1->setGeometry(0, 0, tsim::model::tankWidth, tsim::model::paintHeight);
    PaintBox1->onMouseDown = [this](QMouseEvent*) { handle(&TsimForm::PaintBox1MouseDown); };

    Panel1 = new QWidget(this);
    Panel1->setGeometry(clientWidth - panelWidth, 0, panelWidth, clientHeight);
    QPalette sky = Panel1->palette();
    sky.setColor(QPalette::Window, skyBlue);
    Panel1->setPalette(sky);
    Panel1->setAutoFillBackground(true);

    TrackBar1 = slider(Panel1, 16, 0, tsim::model::viscosityStartPosition);
    Label1 = label(Panel1, 16, 104, 41, QStringLiteral("Viscosity"));
    TrackBar2 = slider(Panel1, 16, 144, tsim::model::sliderMax);
    Label2 = label(Panel1, 16, 247, 57, QStringLiteral("Left valve"));
    TrackBar3 = slider(Panel1, 16, 280, tsim::model::sliderMax);
    Label3 = label(Panel1, 16, 385, 54, QStringLiteral("Right valve"));

    heaterCheckBox = new QCheckBox(QStringLiteral("Heater"), Panel1);
    heaterCheckBox->setGeometry(14, 432, 65, 17);
    whiteText(heaterCheckBox);

    setupButton = button(Panel1, 552, QStringLiteral("Setup"), false);
    // Open is enabled while its port maps to a device that is there, so that
    // a user with a board can reach the link; Setup, while the variable of
    // its port does (refreshOpen, below).
    openButton = button(Panel1, 583, QStringLiteral("Open"), false);
    onButton = button(Panel1, 614, QStringLiteral("LED on"), false);
    offButton = button(Panel1, 645, QStringLiteral("LED off"), false);
    closeButton = button(Panel1, 696, QStringLiteral("Close"), true);

    // Tab order: Close, the viscosity slider, the four serial buttons, the two
    // valve sliders, Heater.
    QWidget* order[] = {closeButton, TrackBar1, openButton, setupButton,   onButton,
                        offButton,   TrackBar2, TrackBar3,  heaterCheckBox};
    for (std::size_t n = 1; n < std::size(order); ++n) setTabOrder(order[n - 1], order[n]);
    closeButton->setFocus();

    ComPort1 = new tsim::TComPort(this, serialById);
    refreshOpen();
    // The tooltip is worked out when it is shown: asking the system about the
    // devices costs more than the once-a-second refresh should.
    openButton->installEventFilter(this);
    setupButton->setToolTip(QStringLiteral("Makes Open use port %1 at %2 baud")
                                .arg(QLatin1String(tsim::ports::setupPort.name))
                                .arg(tsim::ports::setupPort.baud));
    portWatch_ = new QTimer(this);
    portWatch_->setObjectName(QStringLiteral("portWatch"));
    portWatch_->setInterval(intervals.portWatch);
    connect(portWatch_, &QTimer::timeout, this, [this] { refreshOpen(); });
    portWatch_->start();

    Timer1 = new QTimer(this);
    Timer1->setInterval(intervals.frame);
    Timer1->setTimerType(Qt::PreciseTimer);

    // Handlers are wired only now: setting up the controls runs none of them.
    connect(Timer1, &QTimer::timeout, this, [this] { handle(&TsimForm::Timer1Timer); });
    connect(TrackBar1, &QSlider::valueChanged, this,
            [this] { handle(&TsimForm::TrackBar1Change); });
    connect(TrackBar2, &QSlider::valueChanged, this,
            [this] { handle(&TsimForm::TrackBar2Change); });
    connect(TrackBar3, &QSlider::valueChanged, this,
            [this] { handle(&TsimForm::TrackBar3Change); });
    connect(closeButton, &QPushButton::clicked, this,
            [this] { handle(&TsimForm::closeButtonClick); });
    connect(setupButton, &QPushButton::clicked, this,
            [this] { handle(&TsimForm::setupButtonClick); });
    connect(openButton, &QPushButton::clicked, this,
            [this] { handle(&TsimForm::openButtonClick); });
    connect(onButton, &QPushButton::clicked, this, [this] { handle(&TsimForm::onButtonClick); });
    connect(offButton, &QPushButton::clicked, this, [this] { handle(&TsimForm::offButtonClick); });
    connect(ComPort1, &tsim::TComPort::RxChar, this, [this](int count) {
        try {
            ComPort1RxChar(count);
        } catch (...) {
            // Not reported: a bad reply must not stop the program or the link.
        }
    });
}

TsimForm::~TsimForm() = default;

void TsimForm::handle(void (TsimForm::*handler)()) {
    errorReport_.guard([&] { (this->*handler)(); });
}

void TsimForm::FormCreate() {
    tsim::Layout layout;
    layout.M = tsim::model::tankWidth;
    layout.N = PaintBox1->height();
    layout.markerN = tsim::model::tracerCount;
    layout.decim = tsim::model::cellSize;
    layout.viscosityPosition = TrackBar1->value();
    Simulation::create(layout);

    sharedPicture_ = SharedPicture::create(PaintBox1, tsim::bitmapWidth, tsim::bitmapHeight);
    if (sharedPicture_) {
        bitmap1 = sharedPicture_->takeBitmap();
        PaintBox1->onPaint = [this](QPaintEvent* event) {
            painted_ = PaintBox1;
            paintRegion_ = event->region();
            handle(&TsimForm::PaintBox1Paint);
        };
    } else {
        bitmap1 = std::make_unique<tsim::Bitmap>(tsim::bitmapWidth, tsim::bitmapHeight);
    }
    // Repaints replace the picture without first erasing to the background.
    setAttribute(Qt::WA_OpaquePaintEvent);
    readnum.clear();
    vel1 = 0;
    vel2 = 0;
    Timer1->start();
}

void TsimForm::Timer1Timer() {
    timed(FramePart::solver, [this] { solverStages(); });
    timed(FramePart::tracers, [this] { movetracers(); });
    timed(FramePart::drawing, [this] { redraw(); });
    PaintBox1->repaint();
    pollController();
}

void TsimForm::pollController() {
    if (const char* poll = ComPort1->session().poll()) writeCommand(poll);
}

void TsimForm::writeCommand(std::string_view command) {
    try {
        ComPort1->WriteStr(command);
    } catch (const tsim::ComPortError&) {
        if (!ComPort1->Connected()) showLinkButtons();
        throw;
    }
}

void TsimForm::showLinkButtons() {
    const tsim::LinkButtons enabled = ComPort1->session().buttons();
    setButtonEnabled(setupButton, enabled.setup);
    setButtonEnabled(openButton, enabled.open);
    setButtonEnabled(onButton, enabled.lampOn);
    setButtonEnabled(offButton, enabled.lampOff);
}

void TsimForm::setButtonEnabled(QPushButton* button, bool enabled) {
    // The window's focus child counts even while the window is not active:
    // it has the focus again when the window is.
    if (!enabled && button->window()->focusWidget() == button) button->clearFocus();
    button->setEnabled(enabled);
}

QString TsimForm::variableDevice(const QString& port) const {
    const QString device = tsim::portVariableDevice(port);
    return !device.isEmpty() && tsim::isCharacterDevice(device) ? device : QString();
}

bool TsimForm::refreshOpen() {
    if (ComPort1->Connected()) return true;
    const bool setupThere =
        ComPort1->session().state() == tsim::LinkState::closedAtStart
        && !variableDevice(QLatin1String(tsim::ports::setupPort.name)).isEmpty();
    const QString device = ComPort1->mappedDevice(ComPort1->Port());
    const bool there = !device.isEmpty() && tsim::isCharacterDevice(device);
    ComPort1->session().devices(there, setupThere);
    showLinkButtons();
    return there;
}

QString TsimForm::openTarget() const {
    const auto text = [](const QString& q) { return q.toStdString(); };
    tsim::OpenFacts f;
    const QString port = ComPort1->Port();
    f.port = text(port);
    f.baud = ComPort1->BaudRate();
    f.connected = ComPort1->Connected();
    f.variableSet = !tsim::portVariableDevice(port).isEmpty();
    if (f.connected) {
        f.device = text(ComPort1->openDevice());
        f.about = text(tsim::describeDevice(ComPort1->openDevice()));
        f.silent = ComPort1->session().silent(tsim::linkClockMs());
        return QString::fromStdString(tsim::openTooltip(f));
    }
    const QString device = ComPort1->mappedDevice(port);
    f.device = text(device);
    f.openEnabled = openButton->isEnabled();
    if (f.openEnabled) {
        f.about = text(tsim::describeDevice(device));
        return QString::fromStdString(tsim::openTooltip(f));
    }
    f.deviceExists = QFileInfo::exists(device);
    f.followsById = tsim::portFollowsById(port);
    f.serialById = text(ComPort1->serialById());
    for (const QString& path : ComPort1->pluggedDevices())
        f.plugged.push_back({text(path), text(tsim::describeDevice(path))});
    f.setupEnabled = setupButton->isEnabled();
    if (f.setupEnabled)
        f.setupDevice = text(variableDevice(QLatin1String(tsim::ports::setupPort.name)));
    return QString::fromStdString(tsim::openTooltip(f));
}

bool TsimForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == openButton && event->type() == QEvent::ToolTip)
        openButton->setToolTip(openTarget());
    return QWidget::eventFilter(watched, event);
}

void TsimForm::redraw() {
    // The X server may still be reading the last frame out of the shared picture.
    if (sharedPicture_) sharedPicture_->awaitRead();
    tsim::redraw(*this, *bitmap1);
}

void TsimForm::PaintBox1Paint() {
    timed(FramePart::copy, [this] {
        if (painted_ == PaintBox1) {
            sharedPicture_->put(paintRegion_);
            return;
        }
        // The window's back buffer is an image on the usual platforms: the
        // picture goes straight into it, wherever this paint reaches.
        QBackingStore* store = isWindow() ? backingStore() : nullptr;
        QPaintDevice* device = store ? store->paintDevice() : nullptr;
        if (device && device->devType() == QInternal::Image) {
            auto* back = static_cast<QImage*>(device);
            if (back->devicePixelRatio() == 1.0 && tsim::canCopyPicture(*bitmap1, *back)) {
                for (const QRect& r : paintRegion_) tsim::copyPicture(*bitmap1, *back, r);
                return;
            }
        }
        QPainter painter(this);
        painter.drawImage(0, 0, tsim::imageView(*bitmap1));
    });
}

void TsimForm::paintEvent(QPaintEvent* event) {
    // The frame covers the top left pictureWidth x pictureHeight; whatever the
    // window shows beyond it (a larger client area) gets the window's own colour.
    QRegion region = event->region();
    // The paint area's own paints show what lies beneath it.
    if (PaintBox1->paintsOnScreen()) region -= PaintBox1->geometry();
    QRegion rest = region;
    if (bitmap1) rest -= QRect(0, 0, bitmap1->width(), bitmap1->height());
    if (!rest.isEmpty()) {
        QPainter painter(this);
        painter.setClipRegion(rest);
        painter.fillRect(rect(), palette().window());
    }
    const QRegion picture = region - rest;
    if (bitmap1 && !picture.isEmpty()) {
        painted_ = this;
        paintRegion_ = picture;
        handle(&TsimForm::PaintBox1Paint);
    }
}

void TsimForm::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The panel keeps to the right edge and the full height; the paint area
    // keeps its place and size.
    Panel1->setGeometry(width() - panelWidth, 0, panelWidth, height());
}

void TsimForm::TrackBar1Change() { diff = tsim::model::viscosityAt(TrackBar1->value()); }

void TsimForm::TrackBar2Change() { vel1 = tsim::model::jetSpeedAt(TrackBar2->value()); }

void TsimForm::TrackBar3Change() { vel2 = tsim::model::jetSpeedAt(TrackBar3->value()); }

void TsimForm::closeButtonClick() { close(); }

void TsimForm::PaintBox1MouseDown() {}

void TsimForm::setupButtonClick() {
    ComPort1->session().setup();
    refreshOpen();
}

void TsimForm::openButtonClick() {
    if (ComPort1->Connected()) {
        ComPort1->Close();
        showLinkButtons();
    } else {
        // The board may have gone since the last refresh: then Open turns grey.
        if (!refreshOpen()) return;
        ComPort1->Open();  // a failure leaves here with the buttons as they are
        showLinkButtons();
    }
}

void TsimForm::onButtonClick() { writeCommand(ComPort1->session().lamp(true)); }

void TsimForm::offButtonClick() { writeCommand(ComPort1->session().lamp(false)); }

void TsimForm::ComPort1RxChar(int Count) {
    const tsim::Received r =
        ComPort1->session().received(ComPort1->ReadStr(Count), vel1, tsim::linkClockMs());
    const std::string& digits = ComPort1->session().readnum();  // at most a few digits
    readnum = QString::fromLatin1(digits.data(), static_cast<qsizetype>(digits.size()));
    // The board is up: what it may have missed goes again.
    if (r.resend) errorReport_.guard([&] { writeCommand(r.resend); });
}
