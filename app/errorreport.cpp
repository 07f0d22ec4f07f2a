#include "app/errorreport.h"

#include <cstdio>

#include <QMessageBox>

QString ErrorReport::title() { return QStringLiteral("tanksim"); }

bool ErrorReport::isOpen() const { return box_ != nullptr && box_->isVisible(); }

QMessageBox* ErrorReport::box() const { return isOpen() ? box_.data() : nullptr; }

QString ErrorReport::message() const { return isOpen() ? message_ : QString(); }

namespace {

const QLatin1String commandIndent("    ");

// The box's text: the message as it is, or, when it holds commands, rich text
// with one paragraph to a line and each command's paragraph unbreakable (a
// path would otherwise break after any of its slashes).
QString boxText(const QString& message, Qt::TextFormat& format) {
    format = Qt::PlainText;
    if (!message.contains(QLatin1Char('\n') + commandIndent)) return message;
    format = Qt::RichText;
    QString html;
    for (const QString& line : message.split(QLatin1Char('\n'))) {
        if (line.startsWith(commandIndent))
            html += QStringLiteral("<p style=\"margin-left:2em; white-space:pre\">%1</p>")
                        .arg(line.mid(commandIndent.size()).toHtmlEscaped());
        else
            html += QStringLiteral("<p>%1</p>").arg(line.toHtmlEscaped());
    }
    return html;
}

}  // namespace

void ErrorReport::report(const QString& message) noexcept {
    if (isOpen()) {
        ++withheld_;
        return;
    }
    try {
        Qt::TextFormat format = Qt::PlainText;
        const QString text = boxText(message, format);
        auto* box =
            new QMessageBox(QMessageBox::Critical, title(), QString(), QMessageBox::Ok, owner_);
        box->setTextFormat(format);
        box->setText(text);
        message_ = message;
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
