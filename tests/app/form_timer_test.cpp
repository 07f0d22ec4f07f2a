// The link while the frame timer runs, as in the program.

#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <string>

#include "tests/app/linked_form.h"
#include "tests/link/pty.h"

namespace tsim {
namespace {

// The frame timer drives the polls: N ticks, N polls.
TEST(FormLink, TimerFramesPoll) {
    struct Form : test::LinkedForm {
        Form() : LinkedForm(5) { makeForm(pty.path); }
        test::Pty pty;
    } f;
    QTest::mouseClick(f.form->openButton, Qt::LeftButton);
    ASSERT_TRUE(f.form->ComPort1->Connected());
    f.form->Timer1->start();
    ASSERT_TRUE(test::pumpUntil([&] { return f.ticks >= 5; }));
    f.form->Timer1->stop();
    std::string expected;
    for (int k = 0; k < f.ticks; ++k) expected += "AD1";
    EXPECT_EQ(f.pty.received(), expected);
}

}  // namespace
}  // namespace tsim
