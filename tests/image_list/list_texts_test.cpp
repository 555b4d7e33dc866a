/*
 * Table tests for the list's text helpers. sizeText shows KB below 1 MiB and MB from 1 MiB, cut
 * (never rounded) to two decimals with trailing zeros dropped. nameText lowers only the file
 * name's extension and formatText returns that extension. rowBackground alternates two colours
 * starting with the even one.
 */
#include "image_list/list_texts.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

using namespace pixavo::image_list;

namespace {

struct SizeCase {
    std::int64_t bytes;
    const char* text;
};

// Makes gtest print a failing case as its byte count instead of raw struct bytes.
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.bytes << " bytes"; }

class SizeText : public testing::TestWithParam<SizeCase> {};

TEST_P(SizeText, IsCutToTwoDecimalsNeverRounded)
{
    EXPECT_EQ(sizeText(GetParam().bytes), GetParam().text);
}

// Traces: 11 / 1024 = 0.0107 gives "0.01". 1048575 / 1024 = 1023.999 stays in KB as "1023.99".
// 1288490 / 1048576 = 1.2288 gives "1.22". 1536 gives "1.5", not "1.50". The lambda builds test
// names such as "Bytes1536".
INSTANTIATE_TEST_SUITE_P(Sizes, SizeText,
                         testing::Values(SizeCase{1, "0 KB"}, SizeCase{11, "0.01 KB"}, SizeCase{500, "0.48 KB"},
                                         SizeCase{1023, "0.99 KB"}, SizeCase{1024, "1 KB"}, SizeCase{1536, "1.5 KB"},
                                         SizeCase{2047, "1.99 KB"}, SizeCase{1048575, "1023.99 KB"},
                                         SizeCase{1048576, "1 MB"}, SizeCase{1288490, "1.22 MB"},
                                         SizeCase{2621440, "2.5 MB"}, SizeCase{1073741824, "1024 MB"},
                                         SizeCase{2147483647, "2047.99 MB"}),
                         [](const testing::TestParamInfo<SizeCase>& info) { return "Bytes" + std::to_string(info.param.bytes); });

struct NameCase {
    const char* path;
    const char* name;
    const char* format;
};

// Prints the path, which is what tells the cases apart.
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.path; }

class NameAndFormat : public testing::TestWithParam<NameCase> {};

TEST_P(NameAndFormat, LowerCaseTheExtensionOnly)
{
    EXPECT_EQ(nameText(GetParam().path), GetParam().name);
    EXPECT_EQ(formatText(GetParam().path), GetParam().format);
}

// Only the part after the last dot of the file name changes. The dot in the folder "a.d" is
// ignored, and a name made only of ".png" still gives the format "png".
INSTANTIATE_TEST_SUITE_P(
    Paths, NameAndFormat,
    testing::Values(NameCase{"/相册/IMG_01.JPG", "IMG_01.jpg", "jpg"}, NameCase{"/a/photo.JPEG", "photo.jpeg", "jpeg"},
                    NameCase{"/a/a.b.c.PNG", "a.b.c.png", "png"}, NameCase{"/a.d/Scan.TiF", "Scan.tif", "tif"},
                    NameCase{"/x/猫咪.Gif", "猫咪.gif", "gif"}, NameCase{"/x/.png", ".png", "png"}),
    [](const testing::TestParamInfo<NameCase>& info) { return pixavo::test::testName(info.param.path); });

TEST(RowBackground, AlternatesFromTheFirstRow)
{
    const QColor even(99, 99, 99), odd(105, 105, 105);
    // Row 0 gets the first colour, and odd rows get the second.
    for (int row = 0; row < 6; ++row) EXPECT_EQ(rowBackground(row, even, odd), row % 2 == 0 ? even : odd) << row;
}

}  // namespace
