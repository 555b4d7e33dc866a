/*
 * Tests the hover highlight in the main window's list: after a delay, an outline around the row
 * under the pointer and a detail panel with that row's thumbnail and path. Each test starts once
 * the window is fully opaque and active. Rows count as ready only when the thumbnail cache holds
 * one entry per row. The tests cover the 500 ms delay, following the pointer, rows that cannot be
 * highlighted, the board's unscaled picture, scrolling, clicking the board and the events that
 * hide the highlight.
 */
#include "main_window/row_popup.h"
#include "tests/main_window/main_window_fixture.h"

#include <QCursor>
#include <QLabel>
#include <QTextEdit>
#include <QTimer>
#include <QWheelEvent>

using namespace pixavo;
using test::MainWindowTest;

namespace {

class RowHighlightTest : public MainWindowTest {
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        // The window's opacity rises to 1.0 after it is shown, and the tests wait for that before
        // moving the mouse.
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->windowOpacity() == 1.0; }, 3000));
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }

    void addRows(int count)
    {
        addPictures(count);
        ASSERT_TRUE(waitForThumbnails(count));
    }

    bool waitForThumbnails(int count)
    {
        // Thumbnails arrive from a worker, so readiness is the cache count reaching the row count
        // within 10 s.
        return QTest::qWaitFor([&] { return window->thumbnails()->cache().count() == count; }, 10000);
    }

    // x = 200 lies inside the list, and y is the vertical middle of the row.
    QPoint rowPoint(int row) const { return {200, list().rowTop(row) + list().rowHeight() / 2}; }
    void hover(int row) { QTest::mouseMove(list().viewport(), rowPoint(row)); }

    QWidget* shape(const char* name) const { return control(name); }
    // The delay timer is found by its object name.
    QTimer* delayTimer() const { return window->findChild<QTimer*>(QStringLiteral("时钟_延时显示高亮条")); }
    QLabel* board() const { return control<QLabel>("画板_预览图"); }
};

TEST_F(RowHighlightTest, ShowsAfterTheMouseRestsThenFollowsAtOnce)
{
    addRows(4);
    // Each move restarts the delay: the row where the pointer comes to rest counts.
    hover(0);
    // This second move restarts the timer, so row 1, not row 0, is the one highlighted.
    hover(1);
    EXPECT_FALSE(window->highlightShown());
    EXPECT_TRUE(delayTimer()->isActive());
    EXPECT_EQ(delayTimer()->interval(), 500);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->highlightShown(); }, 3000));
    EXPECT_EQ(window->highlightedRow(), 1);

    // The outline sits 118 pixels lower than the row's top in the list, the same y at which the
    // detail panel starts; its top and bottom edges are 768 wide and 1 thick, and its left edge is
    // one 32-pixel row tall.
    const int top = 118 + list().rowTop(1);
    EXPECT_EQ(shape("外形框_跟随高亮条上")->geometry(), QRect(72, top, 768, 1));
    EXPECT_EQ(shape("外形框_跟随高亮条左")->geometry(), QRect(72, top, 1, 32));
    EXPECT_EQ(shape("外形框_跟随高亮条下")->geometry(), QRect(72, top + 31, 768, 1));
    EXPECT_EQ(shape("外形框_高亮详细信息")->geometry(), QRect(656, 118, 184, 322));
    for (const char* name : {"外形框_跟随高亮条上", "外形框_跟随高亮条左", "外形框_跟随高亮条下", "外形框_高亮详细信息"})
        EXPECT_TRUE(shape(name)->isVisible()) << name;
    EXPECT_EQ(control<QTextEdit>("编辑框_高亮详细信息1")->toPlainText().toStdString(),
              list().cellText(1, image_list::kPathColumn));
    // Showing the highlight must leave the keyboard focus in the list.
    EXPECT_TRUE(list().hasFocus());

    // Once shown, the outline follows to another row at once, without starting the delay again.
    hover(3);
    EXPECT_EQ(window->highlightedRow(), 3);
    EXPECT_EQ(shape("外形框_跟随高亮条上")->y(), 118 + list().rowTop(3));
    EXPECT_FALSE(delayTimer()->isActive());
}

TEST_F(RowHighlightTest, NothingWhenThePointerMovedOnBeforeTheDelay)
{
    addRows(3);
    hover(0);
    ASSERT_TRUE(delayTimer()->isActive());
    // The cursor leaves before the timer fires, so when the timer stops nothing is shown.
    QCursor::setPos(5, 5);  // off the window
    ASSERT_TRUE(QTest::qWaitFor([&] { return !delayTimer()->isActive(); }, 3000));
    QApplication::processEvents();
    EXPECT_FALSE(window->highlightShown());
    EXPECT_EQ(window->highlightedRow(), -1);
}

TEST_F(RowHighlightTest, ARowWithoutAThumbnailHidesIt)
{
    addRows(2);
    // A row still without its path: the worker makes no record for it.
    list().appendRow();
    // Row 0 is shown first so that hovering the row without a thumbnail can be seen to hide it.
    ASSERT_TRUE(window->showHighlight(0));
    hover(2);
    EXPECT_FALSE(window->highlightShown());
    EXPECT_EQ(window->highlightedRow(), -1);
    EXPECT_FALSE(shape("外形框_高亮详细信息")->isVisible());
}

TEST_F(RowHighlightTest, APartlyVisibleRowLeavesTheOutlineWhereItWas)
{
    addRows(12);
    // Ten 32-pixel rows fill 320 of the list's 322 pixels; the eleventh shows two lines.
    ASSERT_TRUE(window->showHighlight(9));
    // y = 321 hits the two visible lines of row 10, which becomes the hot row while the outline
    // stays on row 9.
    QTest::mouseMove(list().viewport(), {200, 321});
    ASSERT_EQ(list().hotRow(), 10);
    EXPECT_TRUE(window->highlightShown());
    EXPECT_EQ(window->highlightedRow(), 9);
    EXPECT_FALSE(window->showHighlight(10));
    EXPECT_FALSE(window->showHighlight(-1));
}

TEST_F(RowHighlightTest, TheBoardShowsTheThumbnailUnscaledAndCentred)
{
    auto surface = test::solidSurface(100, 50, false, {0, 0, 255, 255});
    const std::string wide = pictures.file("wide.png");
    ASSERT_TRUE(platform::savePicture(surface.get(), platform::RawFormat::Png, wide));
    const std::string broken = picture("broken.png", true);
    image_list::addImageFiles(list(), {wide, broken});
    ASSERT_TRUE(waitForThumbnails(2));
    // A picture that cannot be decoded is listed as 0*0.
    EXPECT_EQ(list().cellText(0, image_list::kDimensionsColumn), "100*50");
    EXPECT_EQ(list().cellText(1, image_list::kDimensionsColumn), "0*0");

    ASSERT_TRUE(window->showHighlight(0));
    // The board keeps the picture's own 100 × 50 size; 42 = (184 − 100) / 2 centres it across the
    // 184-wide detail panel.
    EXPECT_EQ(board()->geometry(), QRect(42, 45, 100, 50));
    EXPECT_EQ(board()->pixmap().size(), QSize(100, 50));
    EXPECT_EQ(board()->pixmap().toImage().pixelColor(50, 25), QColor(0, 0, 255));

    // A picture that cannot be decoded: an empty board and the path.
    ASSERT_TRUE(window->showHighlight(1));
    EXPECT_TRUE(board()->pixmap().isNull());
    EXPECT_EQ(board()->size(), QSize(0, 0));
    EXPECT_EQ(control<QTextEdit>("编辑框_高亮详细信息1")->toPlainText().toStdString(), broken);
}

TEST_F(RowHighlightTest, TheWheelMovesTheOutlineToTheRowNowUnderThePointer)
{
    addRows(20);
    ASSERT_TRUE(window->showHighlight(1));
    hover(1);
    const QPoint at = rowPoint(1);
    // One notch downward (an angle delta of -120) scrolls the list under the pointer, which does
    // not move.
    QWheelEvent wheel(at, list().viewport()->mapToGlobal(at), {}, {0, -120}, Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(list().viewport(), &wheel);
    ASSERT_GT(list().indexAt({0, 0}).row(), 0) << "the list did not scroll";
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->highlightedRow() != 1; }, 3000));
    // The outline must land on whatever row is now hot, not on a fixed row.
    EXPECT_EQ(window->highlightedRow(), list().hotRow());
    EXPECT_EQ(shape("外形框_跟随高亮条上")->y(), 118 + list().rowTop(window->highlightedRow()));
}

TEST_F(RowHighlightTest, AClickOnTheBoardOpensTheFile)
{
    addRows(2);
    ASSERT_TRUE(window->showHighlight(1));
    QTest::mouseClick(board(), Qt::LeftButton);
    // The shell records exactly one "open" action, targeting the row's path, and the click also
    // hides the highlight.
    ASSERT_EQ(shell.actions.size(), 1u);
    EXPECT_EQ(shell.actions[0].kind, "open");
    EXPECT_EQ(shell.actions[0].target, list().cellText(1, image_list::kPathColumn));
    EXPECT_FALSE(window->highlightShown());
}

TEST_F(RowHighlightTest, EventsThatHideIt)
{
    addRows(3);
    const std::vector<std::pair<const char*, std::function<void()>>> events = {
        {"left button in the list", [&] { QTest::mouseClick(list().viewport(), Qt::LeftButton, {}, rowPoint(0)); }},
        {"mouse over the background", [&] { QTest::mouseMove(window.get(), {20, 300}); }},
        {"add button", [&] { QTest::mouseClick(button("图形按钮_列表添加"), Qt::LeftButton); }},
        {"list loses the focus", [&] { outputFolder()->setFocus(); }},
    };
    // Each event starts from row 2 being shown, so every event is checked on its own.
    for (const auto& [name, event] : events) {
        // The trace names the event whose check failed.
        SCOPED_TRACE(name);
        ASSERT_TRUE(window->showHighlight(2));
        ASSERT_TRUE(window->highlightShown());
        event();
        EXPECT_FALSE(window->highlightShown());
        EXPECT_EQ(window->highlightedRow(), -1);
        EXPECT_FALSE(shape("外形框_高亮详细信息")->isVisible());
    }
}

}  // namespace
