#include <gtest/gtest.h>

#include <stdexcept>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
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

}  // namespace
