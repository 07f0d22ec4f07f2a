#pragma once

#include <functional>

#include <QMouseEvent>
#include <QWidget>

// The paint area: a region of the main window that has no pixels of its own.
// The window paints the frame beneath it (so a repaint of the paint area runs
// the window's paint), and mouse presses on it go to `onMouseDown`.
class PaintBox : public QWidget {
public:
    explicit PaintBox(QWidget* parent) : QWidget(parent) {}

    std::function<void(QMouseEvent*)> onMouseDown;

protected:
    void mousePressEvent(QMouseEvent* event) override {
        if (onMouseDown) onMouseDown(event);
    }
};
