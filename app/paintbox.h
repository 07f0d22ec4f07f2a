#pragma once

#include <functional>

#include <QMouseEvent>
#include <QPaintEvent>
#include <QWidget>

// The paint area: a region of the main window that has no pixels of its own.
// The window paints the frame beneath it (so a repaint of the paint area runs
// the window's paint), and mouse presses on it go to `onMouseDown`. Where the
// frame goes to the screen straight from memory the X server reads, the box
// is a native window painting on the screen: its paints go to `onPaint`.
class PaintBox : public QWidget {
public:
    explicit PaintBox(QWidget* parent) : QWidget(parent) {}

    std::function<void(QMouseEvent*)> onMouseDown;
    std::function<void(QPaintEvent*)> onPaint;

    bool paintsOnScreen() const { return testAttribute(Qt::WA_PaintOnScreen); }
    // Painting on the screen, the box has nothing for a painter to draw on.
    QPaintEngine* paintEngine() const override {
        return paintsOnScreen() ? nullptr : QWidget::paintEngine();
    }

protected:
    void mousePressEvent(QMouseEvent* event) override {
        if (onMouseDown) onMouseDown(event);
    }
    void paintEvent(QPaintEvent* event) override {
        if (onPaint) onPaint(event);
    }
};
