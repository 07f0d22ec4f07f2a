#pragma once

#include <QKeyEvent>
#include <QSlider>

// A vertical slider with position 0 at the top whose arrow keys work as on
// the desktop's track bars: Left and Up lower the position (the thumb moves
// up), Right and Down raise it (the thumb moves down).
class TrackBar : public QSlider {
public:
    explicit TrackBar(QWidget* parent) : QSlider(Qt::Vertical, parent) {}

protected:
    void keyPressEvent(QKeyEvent* event) override {
        // A plain slider takes Left and Right the other way round when its
        // controls are inverted.
        if (event->key() == Qt::Key_Left || event->key() == Qt::Key_Right) {
            triggerAction(event->key() == Qt::Key_Left ? SliderSingleStepSub : SliderSingleStepAdd);
            event->accept();
            return;
        }
        QSlider::keyPressEvent(event);
    }
};
