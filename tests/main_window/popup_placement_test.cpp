#include "main_window/row_popup.h"

#include <gtest/gtest.h>

using namespace pixavo::main_window;

namespace {

struct PlacementCase {
    int rowTop;  // in the list
    bool downward;
    QRect open;  // at full height
};

class PopupPlacementTable : public testing::TestWithParam<PlacementCase> {};

// A list of 616 × 322 at (172, 218) on the screen, rows 32 pixels apart.
TEST_P(PopupPlacementTable, OpensDownwardOnlyWhenItFitsAboveTheListsBottomEdge)
{
    const PopupPlacement placement = placeRowPopup(QRect(172, 218, 616, 322), GetParam().rowTop, 32);
    EXPECT_EQ(placement.downward, GetParam().downward);
    EXPECT_EQ(placement.rowTop, 218 + GetParam().rowTop);
    EXPECT_EQ(popupGeometry(placement, 100), GetParam().open);
    // Growing and shrinking, the popup stays on the row: its top on the row's bottom edge, or
    // its bottom on the row's top edge.
    for (int height : {1, 4, 50, 94}) {
        const QRect step = popupGeometry(placement, height);
        EXPECT_EQ(step.height(), height);
        EXPECT_EQ(step.left(), 172);
        EXPECT_EQ(step.width(), 616);
        if (GetParam().downward)
            EXPECT_EQ(step.top(), placement.rowTop + 32) << height;
        else
            EXPECT_EQ(step.top() + step.height(), placement.rowTop) << height;
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, PopupPlacementTable,
                         testing::Values(PlacementCase{0, true, {172, 250, 616, 100}},
                                         PlacementCase{160, true, {172, 410, 616, 100}},
                                         PlacementCase{190, true, {172, 440, 616, 100}},  // bottom exactly on the list's
                                         PlacementCase{191, false, {172, 309, 616, 100}},
                                         PlacementCase{288, false, {172, 406, 616, 100}},
                                         PlacementCase{-32, true, {172, 218, 616, 100}}));

}  // namespace
