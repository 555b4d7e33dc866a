/*
 * Tests the about window against a fake shell and a real frameless 840 × 500 parent window. It
 * covers how the brand picture is chosen from the program file name, the fade alpha steps, where
 * the window opens and how it fades in, and the text in its label. It also covers the two squares
 * that ask the shell to open a site, and the clicks and focus loss that close it. The fixture
 * shows the parent before each test. open() creates a window the test owns, and tests that expect
 * the window to close watch it through a QPointer.
 */
#include "about/about_window.h"

#include "tests/support/fake_shell.h"
#include "window_common/shell_actions.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

using namespace pixavo;
using about::AboutWindow;

namespace {

TEST(AboutPicture, ChosenByTheProgramFileNameIgnoringCase)
{
    // Each case pairs a program file name with whether the brand picture is expected: "PIXA.EXE",
    // "xxVAVOxx" and mixed-case names match, while "pix.exe", "vav", "p-i-x-a.exe" and an empty
    // name do not.
    const std::pair<const char*, bool> cases[] = {
        {"PIXA.EXE", true},     {"myvavo.exe", true}, {"Pixavo", true},       {"pixavo-convert", true},
        {"PiXaVo图片转换", true}, {"xxVAVOxx", true},   {"pix.exe", false},     {"vav", false},
        {"converter", false},   {"", false},          {"p-i-x-a.exe", false},
    };
    for (const auto& [name, brand] : cases) EXPECT_EQ(about::showsBrandPicture(name), brand) << name;
}

TEST(AboutPicture, OnlyTheExecutablesOwnFileNameCounts)
{
    // The expected value is the test executable's own file name, so this holds only when the
    // binary is named about_tests.
    EXPECT_EQ(about::programFileName(), "about_tests");
}

TEST(AboutFades, StepThroughTheirAlphas)
{
    // Fade-in rises by 25 from 0 and ends on 255. Fade-out falls by 30 from 250, then drops
    // straight to 0.
    EXPECT_EQ(about::aboutFadeInSteps(), (std::vector<int>{0, 25, 50, 75, 100, 125, 150, 175, 200, 225, 250, 255}));
    EXPECT_EQ(about::aboutFadeOutSteps(), (std::vector<int>{250, 220, 190, 160, 130, 100, 70, 0}));
}

class AboutWindowTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Borderless like the main window, so its geometry is where it stands on the screen.
        main.setWindowFlag(Qt::FramelessWindowHint);
        // The geometry test derives its expected rectangle from this size: the 387-high about
        // window sits at y + 500 − 387.
        main.setFixedSize(840, 500);
        main.move(120, 80);
        main.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
    }

    AboutWindow* open(const std::string& programName = "pixavo")
    {
        // Built with the fixture's fake shell, so any shell request the window makes can be read
        // back from shell.actions.
        auto* window = new AboutWindow(shell, &main, programName);
        window->show();
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
        return window;
    }

    static bool waitForFadeIn(AboutWindow* window)
    {
        // Fade-in counts as finished only when the opacity is exactly 1.0, within 3 seconds.
        return QTest::qWaitFor([&] { return window->windowOpacity() == 1.0; }, 3000);
    }

    static bool waitForGone(const QPointer<AboutWindow>& window)
    {
        // Closing is observed as the QPointer turning null, meaning the window object has been
        // deleted, within 3 seconds.
        return QTest::qWaitFor([&] { return window.isNull(); }, 3000);
    }

    test::FakeShell shell;
    QWidget main;
};

TEST_F(AboutWindowTest, OpensTransparentOverTheMainWindowsBottomEdgeAndFadesIn)
{
    for (const QPoint& at : {QPoint(120, 80), QPoint(333, 17)}) {
        main.move(at);
        AboutWindow* window = open();
        // Worked example: with the parent at (120, 80) the window is QRect(120, 193, 840, 387). It
        // has the parent's x and width, and its bottom meets the parent's bottom at 80 + 500.
        EXPECT_EQ(window->geometry(), QRect(at.x(), at.y() + 500 - 387, 840, 387));
        // The window starts fully transparent.
        EXPECT_EQ(window->windowOpacity(), 0.0);
        EXPECT_TRUE(waitForFadeIn(window));
        delete window;
    }
}

TEST_F(AboutWindowTest, ShowsTheVersionLinesBeforeTheLabelsText)
{
    // Never shown, only constructed to read its text. The name "PIXA.EXE" selects the brand
    // picture.
    std::unique_ptr<AboutWindow> window(new AboutWindow(shell, &main, "PIXA.EXE"));
    EXPECT_TRUE(window->showsBrand());
    // The caption is the version text followed by the label text, the latter read with its
    // explicit size.
    const QString expected = QString::fromUtf8(about::kAboutVersionText.data()) +
                             QString::fromUtf8(about::kAboutLabelText.data(), qsizetype(about::kAboutLabelText.size()));
    EXPECT_EQ(window->caption(), expected);
    EXPECT_TRUE(window->caption().startsWith(QStringLiteral("版本: 1.0.0\r\n发布日期:2011/09/27\r\nLanguage:简体中文\r\n")));
    auto* label = window->findChild<QLabel*>(QStringLiteral("透明标签_关于信息"));
    ASSERT_TRUE(label);
    EXPECT_EQ(label->geometry(), QRect(52, 176, 496, 184));
    // The label shows the caption with carriage returns removed, so its CRLF line ends become
    // plain newlines.
    EXPECT_EQ(label->text(), QString(expected).remove(QLatin1Char('\r')));
    EXPECT_FALSE(std::unique_ptr<AboutWindow>(new AboutWindow(shell, &main, "converter"))->showsBrand());
}

TEST_F(AboutWindowTest, TheTwoUpperSquaresOpenTheSites)
{
    AboutWindow* window = open();
    ASSERT_TRUE(waitForFadeIn(window));
    const std::pair<const char*, std::string_view> links[] = {{"外形框1", window_common::kProductWebSite},
                                                              {"外形框2", window_common::kMakerWebSite}};
    for (const auto& [name, site] : links) {
        // Cleared for each square, so exactly one recorded action can be checked per press.
        shell.actions.clear();
        QWidget* square = window->findChild<QWidget*>(QString::fromUtf8(name));
        ASSERT_TRUE(square) << name;
        // The press alone must trigger the request, before any release.
        QTest::mousePress(square, Qt::LeftButton);
        ASSERT_EQ(shell.actions.size(), 1u) << name;
        EXPECT_EQ(shell.actions[0].kind, "open");
        EXPECT_EQ(shell.actions[0].target, site);
        // The about window is passed as the owner of the open request.
        EXPECT_EQ(shell.actions[0].owner, window);
        QTest::mouseRelease(square, Qt::LeftButton);
    }
    // The product square sits at x 712 and the maker square at x 632, each 72 × 72.
    EXPECT_EQ(window->findChild<QWidget*>(QStringLiteral("外形框1"))->geometry(), QRect(712, 80, 72, 72));
    EXPECT_EQ(window->findChild<QWidget*>(QStringLiteral("外形框2"))->geometry(), QRect(632, 80, 72, 72));
    delete window;
}

TEST_F(AboutWindowTest, AReleaseOverThePictureOrTheTextClosesIt)
{
    // Points are in window coordinates. The third lands on a square that is not one of the two
    // site squares.
    for (const QPoint& at : {QPoint(20, 20), QPoint(200, 250), QPoint(650, 180)}) {  // picture, text, square 3
        const QPointer<AboutWindow> window = open();
        ASSERT_TRUE(waitForFadeIn(window));
        // Through the window system, so the click lands on whatever lies at that point.
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, at);
        EXPECT_TRUE(waitForGone(window)) << at.x() << ", " << at.y();
        // A closing click asks the shell for nothing.
        EXPECT_TRUE(shell.actions.empty());
    }
}

TEST_F(AboutWindowTest, LosingTheFocusClosesIt)
{
    const QPointer<AboutWindow> window = open();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    ASSERT_TRUE(waitForFadeIn(window));
    QWidget other;
    other.show();
    // Activating another top-level window takes focus from the about window, which must close it.
    other.activateWindow();
    EXPECT_TRUE(waitForGone(window));
}

}  // namespace
