#pragma once

#include <QEvent>
#include <QObject>

namespace tsim::test {

// Counts the paints of the widgets it is installed on; lets every event through.
struct Paints : QObject {
    int count = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        count += e->type() == QEvent::Paint;
        return false;
    }
};

}  // namespace tsim::test
