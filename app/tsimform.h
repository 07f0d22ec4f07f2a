#pragma once

#include <chrono>
#include <memory>
#include <string_view>

#include <QRegion>
#include <QString>
#include <QWidget>

#include "app/errorreport.h"
#include "app/frameprobe.h"
#include "link/comport.h"
#include "render/bitmap.h"
#include "sim/simulation.h"
#include "solver/model.h"

class PaintBox;
class SharedPicture;
class QCheckBox;
class QLabel;
class QPushButton;
class QSlider;
class QTimer;

namespace tsim {
// The window's two clocks. The program runs with these; a test whose subject
// is not the wait itself may shorten them.
struct FormIntervals {
    std::chrono::milliseconds frame{tsim::model::frameMs};  // Timer1: one frame a tick
    std::chrono::milliseconds portWatch{1000};              // Open follows the board's plugging
};
}  // namespace tsim

// The main window: the simulation picture on the left, the sky-blue control
// panel on the right. The window is the simulation: every field and stage of
// the tank is its own. Construction builds the controls; FormCreate then sets
// up the tank, the off-screen bitmap and starts the frame timer.
class TsimForm : public QWidget, public tsim::Simulation {
    Q_OBJECT

public:
    // `random` is the program's one generator; it must outlive the window.
    // `serialById` is the folder where the plugged-in USB serial devices are
    // looked for (tests give one of their own).
    explicit TsimForm(tsim::Random& random, QWidget* parent = nullptr,
                      const QString& serialById = tsim::TComPort::systemSerialById,
                      tsim::FormIntervals intervals = {});
    ~TsimForm() override;

    // Controls.
    QWidget* Panel1 = nullptr;
    PaintBox* PaintBox1 = nullptr;
    QPushButton* closeButton = nullptr;
    QTimer* Timer1 = nullptr;
    tsim::TComPort* ComPort1 = nullptr;  // the serial link to the controller board
    QSlider* TrackBar1 = nullptr;
    QPushButton* openButton = nullptr;
    QPushButton* setupButton = nullptr;
    QPushButton* onButton = nullptr;
    QPushButton* offButton = nullptr;
    QSlider* TrackBar2 = nullptr;
    QSlider* TrackBar3 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QCheckBox* heaterCheckBox = nullptr;

    // The picture of the current frame, 1283 x 768; made by FormCreate.
    std::unique_ptr<tsim::Bitmap> bitmap1;
    // Digits received from the controller board, not yet ended by a carriage
    // return: the link session's, as text, after each delivery.
    QString readnum;

    // Draw the current frame into bitmap1.
    void redraw();

    // Event handlers. Each runs under the error report when the platform calls it.
    void FormCreate();
    void Timer1Timer();
    void PaintBox1Paint();
    void TrackBar1Change();
    void TrackBar2Change();
    void TrackBar3Change();
    void closeButtonClick();
    void PaintBox1MouseDown();
    void setupButtonClick();
    void openButtonClick();
    void onButtonClick();
    void offButtonClick();
    // Bytes from the controller board: `Count` of them wait to be read. Errors
    // inside it are not reported.
    void ComPort1RxChar(int Count);

    ErrorReport& errorReport() { return errorReport_; }

    // Told about the parts of every tick when set (a measuring tool sets one;
    // the program does not). It must outlive the window or be reset first.
    FrameProbe* frameProbe = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Run a handler; an error that escapes it goes to the error report.
    void handle(void (TsimForm::*handler)());
    // Last step of a frame: ask the controller board for a reading.
    void pollController();
    // Send a command to the board. A failed write has closed the port: the
    // buttons then show the port closed, and the error goes on to the report.
    void writeCommand(std::string_view command);
    // The four serial buttons as the link's session enables them.
    void showLinkButtons();
    // A button turned off gives up the keyboard focus first, so that the focus
    // never passes on to another button by itself (where Return would press it).
    static void setButtonEnabled(QPushButton* button, bool enabled);
    // Run one part of a tick, between the probe's start and end when there is one.
    template <class Part>
    void timed(FramePart part, Part&& run) {
        if (frameProbe) frameProbe->start(part);
        run();
        if (frameProbe) frameProbe->end(part);
    }

    // While the port is closed, Open is enabled exactly while its port maps
    // to a character device that is there; the port's mapping is worked out
    // afresh. Until the port is first opened, Setup is enabled exactly while
    // the variable of Setup's port names such a device. Returns whether Open
    // is enabled.
    bool refreshOpen();
    // Open's tooltip: the device open, or the device Open uses, or why there
    // is none and the devices that are plugged in.
    QString openTarget() const;
    // The device that `port` is mapped to by its variable, when that names
    // a character device that is there; else empty.
    QString variableDevice(const QString& port) const;

    ErrorReport errorReport_;
    // Refreshes Open every port-watch interval (a second in the program), so
    // that it follows the board's plugging.
    QTimer* portWatch_ = nullptr;
    // What the paint being handled covers, and whose paint it is, for PaintBox1Paint.
    QRegion paintRegion_;
    QWidget* painted_ = nullptr;
    // The picture's memory, read by the X server itself, when there is one:
    // PaintBox1 then shows bitmap1 with no copy made here.
    std::unique_ptr<SharedPicture> sharedPicture_;
};
