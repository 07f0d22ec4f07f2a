#include "app/errorreport.h"

#include <cstdio>

#include <QMessageBox>

QString ErrorReport::title() { return QStringLiteral("tanksim"); }

bool ErrorReport::isOpen() const { return box_ != nullptr && box_->isVisible(); }

QMessageBox* ErrorReport::box() const { return isOpen() ? box_.data() : nullptr; }

void ErrorReport::report(const QString& message) noexcept {
    if (isOpen()) {
        ++withheld_;
        return;
    }
    try {
        auto* box =
            new QMessageBox(QMessageBox::Critical, title(), message, QMessageBox::Ok, owner_);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowModality(Qt::ApplicationModal);
        box_ = box;
        ++shown_;
        box->show();
    } catch (...) {
        // Not even the box could be made (out of memory): the message goes
        // to the terminal instead.
        std::fprintf(stderr, "tanksim: %s\n", message.toLocal8Bit().constData());
    }
}
