#include <gtest/gtest.h>

#include <stdexcept>

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QWidget>

#include "app/errorreport.h"

namespace {

int visibleBoxes() {
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        n += qobject_cast<QMessageBox*>(w) != nullptr && w->isVisible();
    return n;
}

TEST(ErrorReport, AHandlerThatRunsThroughReportsNothing) {
    ErrorReport report;
    int ran = 0;
    EXPECT_TRUE(report.guard([&] { ++ran; }));
    EXPECT_EQ(ran, 1);
    EXPECT_FALSE(report.isOpen());
    EXPECT_EQ(report.shown(), 0);
}

TEST(ErrorReport, OneBoxAtATimeWithTheErrorsMessage) {
    QWidget owner;
    owner.show();
    ErrorReport report(&owner);
    EXPECT_FALSE(
        report.guard([] { throw std::runtime_error("Floating point overflow in addforces"); }));
    ASSERT_TRUE(report.isOpen());
    QMessageBox* box = report.box();
    EXPECT_EQ(box->text(), QStringLiteral("Floating point overflow in addforces"));
    EXPECT_EQ(box->windowTitle(), ErrorReport::title());
    EXPECT_EQ(box->icon(), QMessageBox::Critical);
    EXPECT_EQ(box->windowModality(), Qt::ApplicationModal);
    EXPECT_EQ(box->parentWidget(), &owner);
    EXPECT_EQ(report.shown(), 1);

    // More failures while it is open are counted, not shown.
    EXPECT_FALSE(report.guard([] { throw std::runtime_error("second"); }));
    report.report(QStringLiteral("third"));
    EXPECT_EQ(report.shown(), 1);
    EXPECT_EQ(report.withheld(), 2);
    EXPECT_EQ(report.box(), box);
    EXPECT_EQ(box->text(), QStringLiteral("Floating point overflow in addforces"));
    EXPECT_EQ(visibleBoxes(), 1);

    // The user closes it with OK; the next failure gets a box of its own.
    QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
    EXPECT_FALSE(report.isOpen());
    EXPECT_EQ(report.box(), nullptr);
    EXPECT_FALSE(report.guard([] { throw 42; }));
    ASSERT_TRUE(report.isOpen());
    EXPECT_EQ(report.box()->text(), QStringLiteral("Unknown error"));
    EXPECT_EQ(report.shown(), 2);
    EXPECT_EQ(visibleBoxes(), 1);
    report.box()->close();
    QTest::qWait(1);
    EXPECT_EQ(visibleBoxes(), 0);
}

// A command in the message (a line indented by four spaces) is shown whole,
// on a line of its own, at any width the box may take; other lines wrap.
TEST(ErrorReport, ACommandInTheMessageIsNeverBroken) {
    const QString command = QStringLiteral(
        "ls -lL /dev/serial/by-id/usb-Arduino__www.arduino.cc__0043_75833353035351F0E1A1-if00");
    const QString message =
        QStringLiteral(
            "Unable to open com port (Error: 13)\nYou may not use the board (owner root, group "
            "root, mode 600). Its group is not dialout, so joining dialout does not help. See it "
            "with\n    ")
        + command;
    QWidget owner;
    owner.show();
    ErrorReport report(&owner);
    report.report(message);
    ASSERT_TRUE(report.isOpen());
    EXPECT_EQ(report.message(), message);
    auto* label = report.box()->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    ASSERT_NE(label, nullptr);

    // Lay the label's text out as the label does, at widths down to a tenth
    // of the command's: the command keeps one line, the sentence wraps.
    QTextDocument doc;
    doc.setDefaultFont(label->font());
    if (label->textFormat() == Qt::RichText)
        doc.setHtml(label->text());
    else
        doc.setPlainText(label->text());
    const qreal full = QFontMetricsF(label->font()).horizontalAdvance(command);
    // The box wraps anywhere where a screen is too narrow for its text.
    for (const auto wrap : {QTextOption::WordWrap, QTextOption::WrapAnywhere})
        for (const qreal width : {full * 2, full, full / 2, full / 10}) {
            QTextOption option = doc.defaultTextOption();
            option.setWrapMode(wrap);
            doc.setDefaultTextOption(option);
            doc.setTextWidth(width);
            doc.documentLayout()->documentSize();  // lays it out
            bool found = false;
            for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
                // An unbreakable line holds no-break spaces.
                const QString text = b.text().replace(QChar::Nbsp, QLatin1Char(' '));
                if (!text.contains(command)) continue;
                found = true;
                EXPECT_EQ(text.trimmed(), command) << "the command shares its line";
                EXPECT_EQ(b.layout()->lineCount(), 1) << "broken at width " << width;
            }
            EXPECT_TRUE(found) << label->text().toStdString();
            if (width < full) {
                EXPECT_GT(doc.begin().next().layout()->lineCount(), 1)
                    << "the sentence did not wrap";
            }
        }
    report.box()->close();

    // A message without a command is shown as it is.
    report.report(QStringLiteral("WriteFile function failed (Error: 5)\nThe board <b> went"));
    ASSERT_TRUE(report.isOpen());
    EXPECT_EQ(report.box()->text(),
              QStringLiteral("WriteFile function failed (Error: 5)\nThe board <b> went"));
    EXPECT_EQ(report.box()->textFormat(), Qt::PlainText);
    report.box()->close();
}

}  // namespace
