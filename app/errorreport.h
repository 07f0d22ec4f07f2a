#pragma once

#include <exception>
#include <utility>

#include <QPointer>
#include <QString>

class QMessageBox;
class QWidget;

// Shows errors that escape an event handler or a frame in a modal error box
// with the error's message; the program then goes on. At most one box is open
// at a time: errors that come while it is open are counted, not shown, so a
// failure that recurs on every tick does not pile up boxes.
class ErrorReport {
public:
    // Boxes are centred on `owner` (may be null).
    explicit ErrorReport(QWidget* owner = nullptr) : owner_(owner) {}
    ErrorReport(const ErrorReport&) = delete;
    ErrorReport& operator=(const ErrorReport&) = delete;

    // Run `handler`; report what escapes it. True when it ran to its end.
    template <class Handler>
    bool guard(Handler&& handler) noexcept {
        try {
            std::forward<Handler>(handler)();
            return true;
        } catch (const std::exception& e) {
            report(QString::fromUtf8(e.what()));
        } catch (...) {
            report(QStringLiteral("Unknown error"));
        }
        return false;
    }

    // Show `message` in an error box, unless one is open already. Returns at
    // once; the box stays open until the user closes it. A line indented by
    // four spaces is a command to type: it is shown whole, never broken
    // across lines, whatever the box's width.
    void report(const QString& message) noexcept;

    bool isOpen() const;
    QMessageBox* box() const;                   // the open box, or null
    QString message() const;                    // the open box's message, or empty
    int shown() const { return shown_; }        // boxes opened so far
    int withheld() const { return withheld_; }  // errors not shown while a box was open

    static QString title();

private:
    QWidget* owner_;
    QPointer<QMessageBox> box_;
    QString message_;
    int shown_ = 0;
    int withheld_ = 0;
};
