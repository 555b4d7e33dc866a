#include "window_common/fades.h"

#include <gtest/gtest.h>

using namespace pixavo::window_common;

namespace {

TEST(AlphaSteps, FollowTheirStartStepAndLimit)
{
    EXPECT_EQ(alphaSteps(60, 25, 250), (std::vector<int>{60, 85, 110, 135, 160, 185, 210, 235}));
    EXPECT_EQ(alphaSteps(250, -30, 50), (std::vector<int>{250, 220, 190, 160, 130, 100, 70}));
    const std::vector<int> popupIn = alphaSteps(0, 10, 250);
    EXPECT_EQ(popupIn.size(), 26u);
    EXPECT_EQ(popupIn.front(), 0);
    EXPECT_EQ(popupIn.back(), 250);
    const std::vector<int> popupOut = alphaSteps(250, -15, 0);
    EXPECT_EQ(popupOut.size(), 17u);
    EXPECT_EQ(popupOut.back(), 10);
    EXPECT_TRUE(alphaSteps(5, 0, 10).empty());
    EXPECT_EQ(alphaSteps(10, 5, 10), std::vector<int>{10});
}

TEST(PopupHeightForAlpha, GrowsFourPixelsPerFadeInStep)
{
    const std::pair<int, int> cases[] = {{0, 0}, {10, 4}, {120, 48}, {235, 94}, {250, 100}, {25, 10}, {13, 5}};
    for (auto [alpha, height] : cases) EXPECT_EQ(popupHeightForAlpha(alpha), height) << alpha;
}

}  // namespace
