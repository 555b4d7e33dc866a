// The number boxes: typed-character filters, the length of typed text, the spin buttons and the
// reading rule.
#include "settings_window/number_box.h"

#include <QApplication>
#include <QInputMethodEvent>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace pixavo::settings_window {
namespace {

TEST(ReadNumber, TakesTheLeadingInteger)
{
    const std::pair<const char*, std::int32_t> cases[] = {
        {"", 0},     {"42", 42},   {"  7", 7},      {"-15", -15}, {"+3", 3},    {"1.5", 1},
        {"12ab", 12}, {"abc", 0},  {"-", 0},        {".5", 0},    {"0-1", 0},   {"-0", 0},
        {"99999999999", 2147483647},
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(readNumber(QString::fromUtf8(text)), value) << text;
}

TEST(NumberBox, FiltersTypedCharactersAndLength)
{
    struct Case {
        NumberChars chars;
        int maxLength;
        const char* typed;
        const char* shown;
    };
    const Case cases[] = {
        {NumberChars::Integer, 6, "12a3", "123"},
        {NumberChars::Integer, 6, "-1.5", "-15"},       // no "." in integer boxes
        {NumberChars::Integer, 6, "1234567", "123456"},  // cut at the longest text
        {NumberChars::Integer, 6, "5-5", "5-5"},         // the place of "-" is not checked
        {NumberChars::Decimal, 3, "1.5", "1.5"},
        {NumberChars::Decimal, 3, "x9 9%", "99"},
        {NumberChars::Decimal, 3, "..-.", "..-"},
        {NumberChars::Decimal, 2, "123", "12"},
    };
    for (const Case& c : cases) {
        NumberBox box(QStringLiteral("box"), c.chars, c.maxLength, nullptr);
        QTest::keyClicks(&box, QString::fromUtf8(c.typed));
        EXPECT_EQ(box.text(), QString::fromUtf8(c.shown)) << c.typed;
    }
}

TEST(NumberBox, ControlKeysPassAndProgramTextIsKeptWhole)
{
    NumberBox box(QStringLiteral("box"), NumberChars::Decimal, 3, nullptr);
    QTest::keyClicks(&box, QStringLiteral("123"));
    QTest::keyClick(&box, Qt::Key_Backspace);
    QTest::keyClicks(&box, QStringLiteral("9"));
    EXPECT_EQ(box.text(), QStringLiteral("129"));
    // With a selection, typing replaces it even at the longest text.
    box.selectAll();
    QTest::keyClicks(&box, QStringLiteral("7"));
    EXPECT_EQ(box.text(), QStringLiteral("7"));
    // Text committed by an input method is filtered like keys.
    for (const char* committed : {"\xEF\xBC\x91", "a", "123"}) {  // a full-width 1, a letter, too long
        QInputMethodEvent event;
        event.setCommitString(QString::fromUtf8(committed));
        QApplication::sendEvent(&box, &event);
        EXPECT_EQ(box.text(), QStringLiteral("7")) << committed;
    }
    QInputMethodEvent accepted;
    accepted.setCommitString(QStringLiteral("5"));
    QApplication::sendEvent(&box, &accepted);
    EXPECT_EQ(box.text(), QStringLiteral("75"));
    // A stored value longer than the box allows shows whole; only typing is limited.
    box.setValue(-12345);
    EXPECT_EQ(box.text(), QStringLiteral("-12345"));
    EXPECT_EQ(box.value(), -12345);
}

TEST(NumberBox, SpinButtonsStepInsideTheRangeAndTypedValuesAreKept)
{
    NumberBox box(QStringLiteral("box"), NumberChars::Decimal, 3, nullptr);
    box.setSpinRange(0, 100);
    box.resize(56, 20);
    ASSERT_TRUE(box.hasSpinButtons());

    QTest::keyClicks(&box, QStringLiteral("999"));
    EXPECT_EQ(box.value(), 999);  // typed beyond the range: kept

    struct Step {
        const char* start;
        int steps;
        const char* shown;
    };
    const Step steps[] = {
        {"999", 1, "100"}, {"50", 1, "51"},  {"50", -1, "49"}, {"0", -1, "0"},
        {"100", 1, "100"}, {"-7", 1, "0"},   {"abc", 1, "1"},  {"2.9", 1, "3"},
    };
    for (const Step& s : steps) {
        box.setText(QString::fromUtf8(s.start));
        QTest::mouseClick(s.steps > 0 ? box.spinUpButton() : box.spinDownButton(), Qt::LeftButton);
        EXPECT_EQ(box.text(), QString::fromUtf8(s.shown)) << s.start << " " << s.steps;
    }
    box.setText(QStringLiteral("10"));
    QTest::keyClick(&box, Qt::Key_Up);
    EXPECT_EQ(box.text(), QStringLiteral("11"));
    QTest::keyClick(&box, Qt::Key_Down);
    QTest::keyClick(&box, Qt::Key_Down);
    EXPECT_EQ(box.text(), QStringLiteral("9"));
}

TEST(NumberBox, BoxesWithoutRangeHaveNoSpinButtons)
{
    NumberBox box(QStringLiteral("box"), NumberChars::Integer, 6, nullptr);
    EXPECT_FALSE(box.hasSpinButtons());
    EXPECT_EQ(box.findChild<QToolButton*>(), nullptr);
    box.setText(QStringLiteral("5"));
    box.stepBy(1);
    EXPECT_EQ(box.text(), QStringLiteral("5"));
}

}  // namespace
}  // namespace pixavo::settings_window
