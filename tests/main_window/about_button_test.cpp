/*
 * Clicks the about button after the window has faded in and been moved, then checks that the about
 * window appears with its bottom edge level with the main window's bottom.
 */
#include "about/about_window.h"
#include "tests/main_window/main_window_fixture.h"

using namespace pixavo;
using test::MainWindowTest;

namespace {

TEST_F(MainWindowTest, TheAboutButtonOpensTheAboutWindowFlushWithTheMovedWindowsBottom)
{
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->windowOpacity() == 1.0; }, 3000));
    window->move(150, 60);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->pos() == QPoint(150, 60); }, 3000));
    QTest::mouseClick(button("图形按钮_关于"), Qt::LeftButton);
    auto* about = window->findChild<about::AboutWindow*>();
    ASSERT_TRUE(about);
    EXPECT_TRUE(about->isVisible());
    // The main window is 500 tall at y 60 and the about window 387 tall, so its top is 60 + 500 -
    // 387 = 173.
    EXPECT_EQ(about->geometry(), QRect(150, 60 + 500 - 387, 840, 387));
}

}  // namespace
