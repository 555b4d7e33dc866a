/*
 * Checks the main window's row popup. A right-click on a list row shows the popup at once; it then
 * reaches a height of 100 and full opacity. It sits just below the row, or just above it where
 * below would pass the list's bottom. The fixture extends MainWindowTest, waits for the window's
 * own fade-in, adds twelve pictures, and offers helpers that click and poll. Every test reaches
 * the popup through the window that the base fixture owns. Two parameterised suites cover
 * direction per row and each command button; the rest cover moving, late activation, focus loss,
 * background moves and rows without a path.
 */
#include "main_window/row_popup.h"
#include "tests/main_window/main_window_fixture.h"

#include <QContextMenuEvent>
#include <QMouseEvent>

using namespace pixavo;
using main_window::RowPopup;
using test::MainWindowTest;

namespace {

class RowPopupTest : public MainWindowTest {
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        // Nothing is clicked until the window's opacity reaches 1.0. If it does not within 3000
        // ms, SetUp fails and gtest does not run the test body.
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->windowOpacity() == 1.0; }, 3000));
        // Twelve rows, so every row the cases click (up to row 9) exists.
        addPictures(12);
    }

    // A point in viewport coordinates, 200 pixels in and halfway down the row. For example, a row
    // with top 64 and height 32 gives (200, 80).
    QPoint rowCentre(int row) const { return {200, list().rowTop(row) + list().rowHeight() / 2}; }

    // Sends press, context-menu event and release, in the order a real right-click produces. The
    // context-menu event is sent synchronously with its global position mapped from the viewport,
    // because the QTest mouse functions do not create one.
    void rightClick(QPoint at)
    {
        QTest::mousePress(list().viewport(), Qt::RightButton, {}, at);
        QContextMenuEvent menu(QContextMenuEvent::Mouse, at, list().viewport()->mapToGlobal(at));
        QApplication::sendEvent(list().viewport(), &menu);
        QTest::mouseRelease(list().viewport(), Qt::RightButton, {}, at);
    }

    // Open means both the full height of 100 and full opacity, so a popup that is visible but
    // still growing does not count. Returns false after 3000 ms, so callers can ASSERT on it.
    bool waitForOpen()
    {
        return QTest::qWaitFor([&] { return popup().height() == 100 && popup().windowOpacity() == 1.0; }, 3000);
    }
    // Closed means hidden with no fade-out still running, so a later opacity check reads the final
    // value.
    bool waitForClosed()
    {
        return QTest::qWaitFor([&] { return popup().isHidden() && !popup().fadingOut(); }, 3000);
    }

    RowPopup& popup() const { return window->rowPopup(); }
    // The list's rectangle in screen coordinates: the window's top-left plus the list's position.
    // This lets it be compared with the popup's own geometry.
    QRect screenList() const { return {window->geometry().topLeft() + list().pos(), list().size()}; }
};

// One direction case: the row to click, and whether the popup is expected below that row (true) or
// above it.
struct DirectionCase {
    int row;
    bool downward;
};

// Makes gtest print a case as "row N" in failure messages.
void PrintTo(const DirectionCase& c, std::ostream* os) { *os << "row " << c.row; }

class RowPopupDirection : public RowPopupTest, public testing::WithParamInterface<DirectionCase> {};

TEST_P(RowPopupDirection, GrowsOutOfTheRowAsWideAsTheList)
{
    const int row = GetParam().row;
    rightClick(rowCentre(row));
    // The popup is visible straight after the click, before it has grown, and it already holds the
    // clicked row's path.
    ASSERT_TRUE(popup().isVisible());
    EXPECT_EQ(popup().popupRowPath(), list().cellText(row, image_list::kPathColumn));
    ASSERT_TRUE(waitForOpen());
    const QRect listRect = screenList();
    // The clicked row's top edge on screen.
    const int rowTop = listRect.top() + list().rowTop(row);
    const QRect geometry = popup().geometry();
    EXPECT_EQ(geometry.left(), listRect.left());
    EXPECT_EQ(geometry.width(), 616);
    EXPECT_EQ(geometry.height(), 100);
    if (GetParam().downward) {
        // Below the row. With 32-pixel rows, row 5 starts 160 below the list's top, so the popup
        // starts at 192.
        EXPECT_EQ(geometry.top(), rowTop + window->rowHeight());
    } else {
        // Above the row. Row 6 ends at 224, and 224 + 100 = 324 would pass the 322-pixel list, so
        // the popup's bottom meets the row's top instead.
        EXPECT_EQ(geometry.top() + geometry.height(), rowTop);
    }
    // QRect::bottom() is top + height − 1, so an upward popup whose lower edge meets the row's top
    // passes this check with one pixel to spare.
    EXPECT_LE(geometry.bottom(), GetParam().downward ? listRect.bottom() : rowTop);
}

// Rows are 32 pixels apart in a 322-pixel list: row 5 ends at 192, and 192 + 100 fits; row 6
// does not.
INSTANTIATE_TEST_SUITE_P(Rows, RowPopupDirection,
                         testing::Values(DirectionCase{0, true}, DirectionCase{5, true}, DirectionCase{6, false},
                                         DirectionCase{9, false}),
                         [](const testing::TestParamInfo<DirectionCase>& info) { return "Row" + std::to_string(info.param.row); });

TEST_F(RowPopupTest, ARightClickBesideTheRowsOpensNothing)
{
    // Only two rows, so y = 300 in the viewport lies below the last row but still inside the list.
    list().clearRows();
    addPictures(2);
    rightClick({200, 300});
    // Gives a popup time to appear if one were going to.
    QTest::qWait(150);
    EXPECT_TRUE(popup().isHidden());
}

TEST_F(RowPopupTest, ARightClickOnAnotherRowMovesThePopupThere)
{
    rightClick(rowCentre(0));
    ASSERT_TRUE(waitForOpen());
    // A second right-click while the first popup is fully open.
    rightClick(rowCentre(2));
    ASSERT_TRUE(waitForOpen());
    EXPECT_EQ(popup().popupRowPath(), list().cellText(2, image_list::kPathColumn));
    // Row 2 fits below, so the popup moves to just under row 2 rather than staying at row 0.
    EXPECT_EQ(popup().geometry().top(), screenList().top() + list().rowTop(2) + window->rowHeight());
}

// The main window's activation, from the click that opened the popup, may reach it only after
// the popup is shown; the popup, active again at once, stays open.
TEST_F(RowPopupTest, ALateActivationOfTheWindowDoesNotCloseAPopupActiveAgain)
{
    for (const int wait : {0, 200, 800}) {  // before the fade-in, during it, fully open
        rightClick(rowCentre(1));
        // The popup from the previous pass is still open when the next pass clicks again.
        QTest::qWait(wait);
        // Both changes are taken in one go, before any timer can run.
        window->activateWindow();
        popup().activateWindow();
        ASSERT_TRUE(waitForOpen()) << wait;
        QTest::qWait(150);  // longer than the fade-out's delay
        EXPECT_TRUE(popup().isVisible()) << wait;
        // Full height as well as visibility, so a popup caught in a fade-out would fail here.
        EXPECT_EQ(popup().height(), 100) << wait;
    }
}

// One command case: the object name of the popup's button, and the action kind the fake shell
// should record.
struct CommandCase {
    const char* button;
    const char* action;
};

void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.action; }

class RowPopupCommand : public RowPopupTest, public testing::WithParamInterface<CommandCase> {};

TEST_P(RowPopupCommand, ActsOnTheRowsFileThenFadesOut)
{
    rightClick(rowCentre(3));
    ASSERT_TRUE(waitForOpen());
    // Found by object name. The ASSERT_NE stops the test if no button carries that name.
    auto* command = popup().findChild<QAbstractButton*>(QString::fromUtf8(GetParam().button));
    ASSERT_NE(command, nullptr);
    command->click();
    // The click acts synchronously. Exactly one action is recorded, for the clicked row's file,
    // and it is owned by the window.
    ASSERT_EQ(shell.actions.size(), 1u);
    EXPECT_EQ(shell.actions[0].kind, GetParam().action);
    EXPECT_EQ(shell.actions[0].target, list().cellText(3, image_list::kPathColumn));
    EXPECT_EQ(shell.actions[0].owner, window.get());
    EXPECT_TRUE(waitForClosed());
    // After the fade-out the popup is fully transparent, not just hidden.
    EXPECT_EQ(popup().windowOpacity(), 0.0);
}

INSTANTIATE_TEST_SUITE_P(Commands, RowPopupCommand,
                         testing::Values(CommandCase{"图形按钮_打开", "open"},
                                         CommandCase{"图形按钮_浏览所在文件夹", "show"},
                                         CommandCase{"图形按钮_属性", "properties"}),
                         [](const testing::TestParamInfo<CommandCase>& info) { return test::testName(info.param.action); });

TEST_F(RowPopupTest, MovingOverTheBackgroundClosesItButMovingOverTheListDoesNot)
{
    rightClick(rowCentre(1));
    ASSERT_TRUE(waitForOpen());
    // Sends a move straight to the window, in window coordinates, with no button held.
    const auto move = [&](QPointF at) {
        QMouseEvent event(QEvent::MouseMove, at, window->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(window.get(), &event);
    };
    move({300, 300});  // over the list
    QTest::qWait(150);
    EXPECT_TRUE(popup().isVisible());
    // Visibility alone is not enough here, because a fade-out in progress would still leave the
    // popup visible.
    EXPECT_FALSE(popup().fadingOut());
    move({20, 300});  // the background left of the list
    EXPECT_TRUE(waitForClosed());
}

TEST_F(RowPopupTest, LosingTheFocusClosesIt)
{
    rightClick(rowCentre(1));
    ASSERT_TRUE(waitForOpen());
    // Activating the main window takes the focus away from the popup.
    window->activateWindow();
    EXPECT_TRUE(waitForClosed());
}

TEST_F(RowPopupTest, ARowWithoutAPathOpensNothing)
{
    // A row appended without a picture has no path.
    const int row = list().appendRow();
    // Asks for the popup on that row directly, without any click.
    window->openRowPopup(row);
    QTest::qWait(150);
    EXPECT_TRUE(popup().isHidden());
}

}  // namespace
