/*
 * Tests for the ImageList widget, placed in a window the size of the main window. They cover the
 * row pitch, alternating backgrounds, status icons, reads and writes outside the rows, the path
 * index, focus-dependent header picture and scroll bar, the focus-lost signal, double-click
 * opening through the shell, right-click selection and scrolling a row into view. SetUp gives the
 * list a hidden header widget and a second focusable widget that the focus tests move focus to.
 */
#include "image_list/image_list.h"
#include "tests/support/fake_shell.h"

#include <QApplication>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

using namespace pixavo;
using image_list::ImageList;
using image_list::RowStatus;

namespace {

// A list inside a window of the main window's size, with its column-title picture.
class ImageListTest : public testing::Test {
protected:
    // The geometry puts a 616 x 322 list in the window. The header picture starts hidden, because
    // the list is expected to show it only while it has focus. The two greys installed here are
    // the ones the background test looks for in pixels. The test waits for exposure so that grabs
    // and focus changes work.
    void SetUp() override
    {
        window.resize(840, 500);
        list = new ImageList(shell, &window);
        list->setGeometry(72, 118, 616, 322);
        header = new QWidget(&window);
        header->setGeometry(-1, 96, 623, 23);
        header->hide();
        list->setHeaderPicture(header);
        other = new QWidget(&window);
        other->setFocusPolicy(Qt::StrongFocus);
        image_list::installRowColours(*list, QColor(99, 99, 99), QColor(105, 105, 105));
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    // Numbering from the current row count keeps paths unique across repeated calls. substr(8)
    // strips "/photos/" and leaves the name, e.g. "p0.jpg".
    void addRows(int count)
    {
        for (int i = 0; i < count; ++i) {
            const std::string path = "/photos/p" + std::to_string(list->rowCount()) + ".jpg";
            list->rows().appendEntry(path.substr(8), "jpg", "1 KB", path);
        }
    }

    // Focus only reaches a widget in the active window, so the window is activated first. The test
    // then waits until the focus has really arrived.
    void giveFocus(QWidget* widget)
    {
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        widget->setFocus(Qt::OtherFocusReason);
        ASSERT_TRUE(QTest::qWaitFor([&] { return widget->hasFocus(); }, 2000));
    }

    // Gives viewport coordinates: x = 200 lies inside the visible columns, and y is the middle of
    // the row.
    QPoint rowCentre(int row) const { return {200, list->rowTop(row) + list->rowHeight() / 2}; }

    test::FakeShell shell;
    QWidget window;
    ImageList* list = nullptr;
    QWidget* header = nullptr;
    QWidget* other = nullptr;
};

TEST_F(ImageListTest, RowHeightIsKnownBeforeAnyRowAndIsTheRealPitch)
{
    // Measured with no rows yet: rowTop answers for rows that do not exist, and the distance
    // between them must equal rowHeight.
    const int measured = list->rowTop(1) - list->rowTop(0);
    EXPECT_EQ(measured, list->rowHeight());
    EXPECT_GE(measured, ImageList::kIconSize);
    addRows(3);
    EXPECT_EQ(list->rowTop(0), 0);
    EXPECT_EQ(list->rowTop(1) - list->rowTop(0), measured);
    EXPECT_EQ(list->rowTop(2) - list->rowTop(1), measured);
}

TEST_F(ImageListTest, RowsAlternateTheirBackgroundInEveryColumn)
{
    addRows(4);
    // Row 1 is marked Done to show that a status does not change the row's background.
    list->rows().setRowStatus(1, RowStatus::Done);
    const QImage shot = list->grab().toImage();
    const QColor even(99, 99, 99), odd(105, 105, 105);
    // Near the right edge of every visible column and right of the last one; near the top of
    // each row, away from icons and text.
    int right = 0;
    // The test samples 2 pixels inside the right edge of each visible column, and x = 610 beyond
    // the last one, 2 pixels below each row's top, to stay clear of icons and text.
    for (int column = 0; column < image_list::kPathColumn; ++column) {
        right += ImageList::kColumnWidths[column];
        for (int x : {right - 2, 610}) {
            for (int row = 0; row < 4; ++row) {
                const QColor pixel = shot.pixelColor(x, list->rowTop(row) + 2);
                EXPECT_EQ(pixel, row % 2 == 0 ? even : odd) << "row " << row << " x " << x;
            }
        }
    }
}

TEST_F(ImageListTest, RowsShowTheirStatusIconAndTexts)
{
    addRows(1);
    auto& rows = list->rows();
    // Only the status column carries a picture. It must be 25 x 25, and the name column has no
    // decoration.
    EXPECT_EQ(rows.index(0, image_list::kStatusColumn).data(Qt::DecorationRole).value<QPixmap>().size(), QSize(25, 25));
    EXPECT_FALSE(rows.index(0, image_list::kNameColumn).data(Qt::DecorationRole).isValid());
    EXPECT_EQ(rows.index(0, image_list::kNameColumn).data().toString(), QStringLiteral("p0.jpg"));
    EXPECT_EQ(rows.index(0, image_list::kDimensionsColumn).data().toString(), QString());
    for (RowStatus status : {RowStatus::Pending, RowStatus::Done, RowStatus::Failed, RowStatus::Converting}) {
        const QPixmap icon = image_list::ImageListModel::statusIcon(status);
        EXPECT_EQ(icon.size(), QSize(25, 25)) << int(status);
    }
    EXPECT_NE(image_list::ImageListModel::statusIcon(RowStatus::Done).toImage(),
              image_list::ImageListModel::statusIcon(RowStatus::Failed).toImage());
    EXPECT_TRUE(list->isColumnHidden(image_list::kPathColumn));
}

TEST_F(ImageListTest, CellsOutsideTheRowsReadEmptyAndIgnoreWrites)
{
    addRows(1);
    // Row 5 does not exist, row -1 is negative, and column 9 is past the columns. Reads give ""
    // and writes change nothing, not even the row count.
    list->setCellText(5, 1, "x");
    list->setRowStatus(-1, RowStatus::Done);
    EXPECT_EQ(list->cellText(5, 1), "");
    EXPECT_EQ(list->cellText(0, 9), "");
    EXPECT_EQ(list->rowCount(), 1);
}

TEST_F(ImageListTest, ThePathIndexFollowsThePathCells)
{
    addRows(1);
    EXPECT_TRUE(list->rows().containsPath("/photos/p0.jpg"));
    // A row appended by hand starts Pending and has no path until the path cell is written.
    const int row = list->appendRow();
    EXPECT_EQ(list->rowStatus(row), RowStatus::Pending);
    list->setCellText(row, image_list::kPathColumn, "/b.png");
    EXPECT_TRUE(list->rows().containsPath("/b.png"));
    // Rewriting the path cell must remove the old path from the index, not just add the new one.
    list->setCellText(row, image_list::kPathColumn, "/c.png");
    EXPECT_FALSE(list->rows().containsPath("/b.png"));
    list->clearRows();
    EXPECT_FALSE(list->rows().containsPath("/c.png"));
    EXPECT_FALSE(list->rows().containsPath("/photos/p0.jpg"));
}

// Rows to add, and whether the header picture and the scroll bar should show while the list has
// focus.
struct FocusCase {
    int rows;
    bool header;
    bool scrollBar;
};

class ImageListFocus : public ImageListTest, public testing::WithParamInterface<FocusCase> {};

TEST_P(ImageListFocus, HeaderPictureAndScrollBarShowOnlyWithTheFocus)
{
    giveFocus(other);
    // Rows are added while another widget has focus, so even 200 rows must not show the scroll bar
    // yet.
    addRows(GetParam().rows);
    EXPECT_FALSE(list->verticalScrollBar()->isVisible());
    giveFocus(list);
    EXPECT_EQ(header->isVisible(), GetParam().header);
    // A list with no rows shows no header picture. The scroll bar appears only when the rows
    // overflow, and the test polls because that can happen later.
    EXPECT_TRUE(QTest::qWaitFor([&] { return list->verticalScrollBar()->isVisible() == GetParam().scrollBar; }, 1000));

    giveFocus(other);
    EXPECT_FALSE(header->isVisible());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !list->verticalScrollBar()->isVisible(); }, 1000));
}

// 10 rows of 32 pixels fit the 322-pixel list; 11 do not.
INSTANTIATE_TEST_SUITE_P(RowCounts, ImageListFocus,
                         testing::Values(FocusCase{0, false, false}, FocusCase{5, true, false},
                                         FocusCase{10, true, false}, FocusCase{11, true, true},
                                         FocusCase{200, true, true}));

TEST_F(ImageListTest, FocusLossIsReported)
{
    int lost = 0;
    QObject::connect(list, &ImageList::focusLost, [&] { ++lost; });
    // Gaining focus does not emit focusLost. Only the one loss counts.
    giveFocus(list);
    giveFocus(other);
    EXPECT_EQ(lost, 1);
}

TEST_F(ImageListTest, DoubleClickOpensTheSelectedRowsFile)
{
    addRows(3);
    // The double-click lands on row 1's centre. The shell must be asked to open that row's path,
    // with the top-level window as owner, not the list.
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, rowCentre(1));
    ASSERT_EQ(shell.actions.size(), 1u);
    EXPECT_EQ(shell.actions[0].kind, "open");
    EXPECT_EQ(shell.actions[0].target, "/photos/p1.jpg");
    EXPECT_EQ(shell.actions[0].owner, &window);
}

TEST_F(ImageListTest, DoubleClickWithoutARowOpensNothing)
{
    addRows(3);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rowCentre(0));
    EXPECT_EQ(list->selectedRow(), 0);
    // Beside the rows: the selection goes, as in a report list, and nothing opens.
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, {200, 300});
    EXPECT_EQ(list->selectedRow(), -1);
    // Opening with no selection must not reach the shell either.
    list->openSelectedRow();
    EXPECT_TRUE(shell.actions.empty());
}

TEST_F(ImageListTest, RightClickSelectsTheRowThenReports)
{
    addRows(4);
    // -2 differs from every possible selectedRow value, including -1 for no selection, so it shows
    // whether the signal fired.
    int reported = -2;
    QObject::connect(list, &ImageList::rightClicked, [&] { reported = list->selectedRow(); });
    QTest::mousePress(list->viewport(), Qt::RightButton, {}, rowCentre(2));
    QContextMenuEvent menu(QContextMenuEvent::Mouse, rowCentre(2), list->viewport()->mapToGlobal(rowCentre(2)));
    QApplication::sendEvent(list->viewport(), &menu);
    // The handler reads selectedRow when the signal fires. A result of 2 means the row was
    // selected before the report.
    QTest::mouseRelease(list->viewport(), Qt::RightButton, {}, rowCentre(2));
    EXPECT_EQ(reported, 2);
}

TEST_F(ImageListTest, EnsureVisibleScrollsTheRowIntoView)
{
    // 40 rows of 32 pixels are 1280 pixels, far more than the viewport. Row 30 must end up wholly
    // inside it, and row 0 above it, which proves the view scrolled.
    addRows(40);
    list->ensureVisible(30);
    EXPECT_GE(list->rowTop(30), 0);
    EXPECT_LE(list->rowTop(30) + list->rowHeight(), list->viewport()->height());
    EXPECT_LT(list->rowTop(0), 0);
}

}  // namespace
