// The settings window: its controls, the rules between them, OK and Cancel, and its clean-up.
#include "tests/settings_window/settings_window_fixture.h"

#include "engine/convert_image.h"
#include "settings_window/controls.h"
#include "settings_window/number_box.h"
#include "settings_window/preview.h"
#include "window_common/file_dialog.h"

#include <QCheckBox>
#include <QLabel>
#include <QSignalSpy>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace pixavo::test {
namespace {

using engine::ConversionSettings;
using settings_window::ShapeBox;

std::string fileText(const std::string& path)
{
    // The file is read as raw bytes, and a missing file reads as an empty string, so the Cancel
    // test can compare exact file contents.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

QStringList items(QComboBox* combo)
{
    // Entries are collected in order, so one comparison checks both the captions and their
    // indexes, which other tests choose by number.
    QStringList result;
    for (int i = 0; i < combo->count(); ++i) result << combo->itemText(i);
    return result;
}

TEST_F(SettingsWindowTest, EveryControlHasItsNamePlaceSizeAndCaption)
{
    open();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("图片转换设置"));
    // The window has a fixed size, and every geometry below is checked against this layout.
    EXPECT_EQ(window->size(), QSize(872, 600));
    EXPECT_TRUE(window->isModal());

    struct Case {
        const char* name;
        QRect geometry;  // in the parent's coordinates
        const char* caption;
    };
    // Each geometry is relative to the control's parent. For example, the width box at (40, 34)
    // sits inside the resize frame at (24, 248). Cells 1, 5 and 9 step by 50×32 along the diagonal
    // of a 3×3 grid that fills the 150×96 position frame.
    const Case cases[] = {
        {"图片框_标题", {24, 16, 200, 40}, nullptr},
        {"标签7", {24, 64, 112, 20}, "常规"},
        {"标签82", {24, 96, 80, 20}, "转换后格式："},
        {"组合框_图片转换格式", {128, 96, 168, 20}, nullptr},
        {"标签3", {24, 124, 80, 20}, "旋转角度："},
        {"编辑框_图片转换旋转角度", {128, 124, 76, 20}, nullptr},
        {"标签83", {24, 153, 80, 20}, "背景色："},
        {"颜色选择器_图片转换背景颜色", {128, 153, 96, 20}, nullptr},
        {"标签4", {24, 192, 96, 20}, "尺寸调整"},
        {"标签84", {24, 222, 80, 20}, "尺寸调整："},
        {"组合框_图片转换尺寸类型", {128, 222, 168, 20}, nullptr},
        {"外形框_尺寸调整", {24, 248, 288, 72}, nullptr},
        {"编辑框_图片转换尺寸保持纵横比", {0, 2, 120, 20}, "保持纵横比"},
        {"标签86", {0, 35, 40, 20}, "宽度："},
        {"编辑框_图片转换尺寸宽度", {40, 34, 64, 20}, nullptr},
        {"标签1", {108, 34, 30, 20}, nullptr},
        {"标签85", {144, 34, 40, 20}, "高度："},
        {"编辑框_图片转换尺寸高度", {184, 34, 64, 20}, nullptr},
        {"标签2", {252, 34, 30, 20}, nullptr},
        {"标签6", {24, 330, 96, 20}, "添加水印"},
        {"标签5", {24, 360, 80, 20}, "添加水印："},
        {"组合框_图片转换水印类型", {128, 360, 168, 20}, nullptr},
        {"标签_水印图片", {24, 394, 80, 20}, "水印图片："},
        {"编辑框_图片转换水印图片文件", {128, 394, 168, 20}, nullptr},
        {"标签_水印透明度1", {24, 432, 80, 20}, "透明度："},
        {"编辑框_图片转换水印透明度", {128, 432, 56, 20}, nullptr},
        {"标签_水印透明度2", {206, 432, 16, 20}, "%"},
        {"外形框_添加水印_固定位置", {24, 466, 288, 100}, nullptr},
        {"标签10", {0, 36, 80, 20}, "水印位置："},
        {"外形框_图片转换水印位置", {104, 0, 150, 96}, nullptr},
        {"外形框_水印位置1", {0, 0, 50, 32}, nullptr},
        {"外形框_水印位置5", {50, 32, 50, 32}, nullptr},
        {"外形框_水印位置9", {100, 64, 50, 32}, nullptr},
        {"透明标签_水印位置6", {0, 0, 50, 32}, nullptr},
        {"外形框_添加水印_随机位置", {24, 466, 288, 80}, nullptr},
        {"标签9", {0, 8, 96, 20}, "添加数量："},
        {"编辑框_图片转换水印随机添加数量", {104, 8, 56, 20}, nullptr},
        {"标签12", {0, 48, 104, 20}, "拉伸为原图的："},
        {"编辑框_图片转换水印随机缩放百分比", {104, 48, 56, 20}, nullptr},
        {"标签13", {182, 48, 16, 20}, "%"},
        {"标签8", {328, 64, 96, 20}, "预览"},
        {"外形框_预览", {328, 96, 522, 412}, nullptr},
        {"图片框_预览图", {1, 1, 520, 410}, nullptr},
        {"图形按钮_确定", {656, 560, 80, 24}, nullptr},
        {"图形按钮_取消", {770, 560, 80, 24}, nullptr},
    };
    for (const Case& c : cases) {
        QWidget* widget = control(c.name);
        ASSERT_NE(widget, nullptr) << c.name;
        EXPECT_EQ(widget->geometry(), c.geometry) << c.name;
        if (!c.caption) continue;
        const QString caption = QString::fromUtf8(c.caption);
        // Captions are checked only on labels and buttons. A listed caption on any other kind of
        // widget is reported as a failure rather than skipped.
        if (auto* text = qobject_cast<QLabel*>(widget)) EXPECT_EQ(text->text(), caption) << c.name;
        else if (auto* button = qobject_cast<QAbstractButton*>(widget)) EXPECT_EQ(button->text(), caption) << c.name;
        else ADD_FAILURE() << c.name << " has no caption";
    }
    // Cells lie in their frame, click areas in their cells.
    EXPECT_EQ(control("外形框_水印位置4")->parentWidget(), control("外形框_图片转换水印位置"));
    EXPECT_EQ(control("透明标签_水印位置4")->parentWidget(), control("外形框_水印位置4"));
    // The title control must actually show a picture, not just exist at its place.
    EXPECT_FALSE(control<QLabel>("图片框_标题")->pixmap().isNull());

    // Index 4 here is png, which the OK test chooses by number and expects as OutputFormat::Png.
    EXPECT_EQ(items(list_("组合框_图片转换格式")),
              (QStringList{"原格式", "jpg", "gif", "bmp", "png", "tif", "webp", "avif", "jxl"}));
    EXPECT_EQ(items(list_("组合框_图片转换尺寸类型")), (QStringList{"原尺寸", "根据百分比调整", "根据像素调整"}));
    EXPECT_EQ(items(list_("组合框_图片转换水印类型")),
              (QStringList{"不添加", "固定位置平铺(原水印尺寸)", "固定位置拉伸(保持纵横比)", "固定位置拉伸(铺满)",
                           "随机位置平铺(原水印尺寸)", "随机位置拉伸(保持纵横比)", "随机位置拉伸(铺满)"}));
}

TEST_F(SettingsWindowTest, OpeningWithoutConfigurationFileShowsTheDefaults)
{
    // The fixture points XDG_CONFIG_HOME at a fresh scratch folder, so no configuration file
    // exists yet.
    ASSERT_FALSE(std::filesystem::exists(settings_store::configFilePath()));
    settings = {};
    // A load without a file must replace every member with the defaults. The 99 shows that a
    // member is overwritten, not left as it was.
    settings.rotationAngle = 99;  // overwritten by the load
    settings_store::loadSettings(settings);
    open();

    EXPECT_EQ(list_("组合框_图片转换格式")->currentText(), QStringLiteral("原格式"));
    EXPECT_EQ(box("编辑框_图片转换旋转角度")->text(), QStringLiteral("0"));
    // 0xFFFFFF is white in either byte order.
    EXPECT_EQ(control<settings_window::ColorPicker>("颜色选择器_图片转换背景颜色")->colorRef(), 0xFFFFFF);
    EXPECT_EQ(list_("组合框_图片转换尺寸类型")->currentText(), QStringLiteral("原尺寸"));
    EXPECT_FALSE(control("外形框_尺寸调整")->isVisible());
    EXPECT_TRUE(control<QCheckBox>("编辑框_图片转换尺寸保持纵横比")->isChecked());
    EXPECT_EQ(list_("组合框_图片转换水印类型")->currentText(), QStringLiteral("不添加"));
    for (const char* hidden : {"标签_水印图片", "编辑框_图片转换水印图片文件", "标签_水印透明度1",
                               "编辑框_图片转换水印透明度", "标签_水印透明度2", "外形框_添加水印_固定位置",
                               "外形框_添加水印_随机位置"})
        EXPECT_FALSE(control(hidden)->isVisible()) << hidden;
    EXPECT_EQ(box("编辑框_图片转换水印随机添加数量")->text(), QStringLiteral("1"));
    EXPECT_EQ(box("编辑框_图片转换水印随机缩放百分比")->text(), QStringLiteral("25"));
    EXPECT_EQ(box("编辑框_图片转换水印透明度")->text(), QStringLiteral("0"));
    // A value of 0 means no cell is marked, which matches the nine white cells checked below.
    EXPECT_EQ(window->editedPositions(), 0);
    for (int cell = 1; cell <= 9; ++cell)
        EXPECT_EQ(control<ShapeBox>(("外形框_水印位置" + std::to_string(cell)).c_str())->fillColor(), QColor(Qt::white))
            << cell;

    // What the window reads back is exactly the record it showed.
    ConversionSettings read{};
    window->readSettingsFromControls(read);
    // Reading the controls back must give the shown record exactly, so no control changes a value
    // just by showing it.
    EXPECT_EQ(read, settings);
}

TEST_F(SettingsWindowTest, OkStoresEveryMemberAndTheFile)
{
    open();
    // Index 4 is png, per the list checked in the first test.
    choose("组合框_图片转换格式", 4);
    typeInto("编辑框_图片转换旋转角度", "45");
    // The fake shell answers the next colour dialog with this colour. With no answer queued, a
    // dialog counts as cancelled.
    shell.colorAnswers.push_back(QColor(0x11, 0x22, 0x33));
    QTest::mouseClick(control("颜色选择器_图片转换背景颜色"), Qt::LeftButton);
    choose("组合框_图片转换尺寸类型", 2);
    // Keep aspect is checked by default, so this click clears it, which gives the 0 in the
    // expected resize.
    QTest::mouseClick(control("编辑框_图片转换尺寸保持纵横比"), Qt::LeftButton);
    typeInto("编辑框_图片转换尺寸宽度", "640");
    typeInto("编辑框_图片转换尺寸高度", "480");
    // Mode 6 shows the random panel and enables the scale box, so the count and scale can be
    // typed. Mode 4 would leave scale disabled, as the modes test shows.
    choose("组合框_图片转换水印类型", 6);
    shell.fileAnswers.push_back({QStringLiteral("/pictures/水印.png")});
    QTest::mouseClick(control("编辑框_图片转换水印图片文件"), Qt::LeftButton);
    typeInto("编辑框_图片转换水印随机添加数量", "12");
    typeInto("编辑框_图片转换水印随机缩放百分比", "40");
    typeInto("编辑框_图片转换水印透明度", "30");
    choose("组合框_图片转换水印类型", 2);  // the cells show in a fixed mode
    clickCell(1);
    clickCell(9);
    // A marked cell is filled with (242, 15, 151), and an unmarked cell stays white.
    EXPECT_EQ(control<ShapeBox>("外形框_水印位置1")->fillColor(), QColor(242, 15, 151));
    EXPECT_EQ(control<ShapeBox>("外形框_水印位置9")->fillColor(), QColor(242, 15, 151));
    EXPECT_EQ(control<ShapeBox>("外形框_水印位置5")->fillColor(), QColor(Qt::white));

    QTest::mouseClick(control("图形按钮_确定"), Qt::LeftButton);
    EXPECT_FALSE(window->isVisible());

    ConversionSettings expected{};
    expected.format = engine::OutputFormat::Png;
    expected.rotationAngle = 45;
    // QColor(0x11, 0x22, 0x33) is stored as 0x332211, with red in the low byte and blue in the
    // high byte.
    expected.backgroundColor = 0x332211;
    expected.resize = {engine::ResizeMode::Pixels, 0, 640, 480};
    // Positions is a bit set where cell n is bit n−1: cell 1 gives 1 and cell 9 gives 256, 257 in
    // all. Mode index 2 is FixedFit, and the resize keep flag is 0 because it was unchecked above.
    expected.watermark = {engine::WatermarkMode::FixedFit, "/pictures/水印.png", 257, 12, 40, 30};
    EXPECT_EQ(settings, expected);
    ConversionSettings stored{};
    // The file must hold the same record as memory, so OK both updates the caller's record and
    // saves it.
    ASSERT_TRUE(settings_store::readSettingsFile(settings_store::configFilePath(), stored));
    EXPECT_EQ(stored, expected);

    // The next opening starts from the stored record; cell 1 again leaves the bottom right.
    open();
    EXPECT_EQ(window->editedPositions(), 257);
    // Clicking a marked cell unmarks it, so 257 loses bit 0 and becomes 256.
    clickCell(1);
    QTest::mouseClick(control("图形按钮_确定"), Qt::LeftButton);
    EXPECT_EQ(settings.watermark.positions, 256);
    ASSERT_TRUE(settings_store::readSettingsFile(settings_store::configFilePath(), stored));
    EXPECT_EQ(stored.watermark.positions, 256);
}

TEST_F(SettingsWindowTest, CancelLeavesTheRecordAndTheFileUntouched)
{
    settings.rotationAngle = 15;
    settings.watermark.positions = 16;
    // A saved record with rotation 15 and cell 5 marked (16 = bit 4) gives Cancel both a file and
    // a record that differ from the defaults.
    ASSERT_TRUE(settings_store::saveSettings(settings));
    const ConversionSettings before = settings;
    const std::string fileBefore = fileText(settings_store::configFilePath());

    // Both ways of closing without OK are tried with the same edits: the Cancel button and the
    // Escape key.
    for (bool escape : {false, true}) {
        open();
        choose("组合框_图片转换格式", 2);
        typeInto("编辑框_图片转换旋转角度", "90");
        choose("组合框_图片转换尺寸类型", 1);
        choose("组合框_图片转换水印类型", 1);
        clickCell(3);
        if (escape) QTest::keyClick(window.get(), Qt::Key_Escape);
        else QTest::mouseClick(control("图形按钮_取消"), Qt::LeftButton);
        EXPECT_FALSE(window->isVisible());
        EXPECT_EQ(settings, before);
        // The file is compared byte for byte, so a save of the same values would not be caught,
        // but any change in its text would.
        EXPECT_EQ(fileText(settings_store::configFilePath()), fileBefore);
    }
    open();
    // A fresh window shows the saved values, so the cancelled edits did not reach the record it
    // was opened with.
    EXPECT_EQ(box("编辑框_图片转换旋转角度")->text(), QStringLiteral("15"));
    EXPECT_EQ(window->editedPositions(), 16);
}

TEST_F(SettingsWindowTest, WatermarkModesShowTheirRowsAndPanels)
{
    open();
    // Modes in an order that shows the random scale box keeping its state where a mode leaves it
    // unchanged.
    struct Step {
        int mode;
        bool rows, fixed, random, scaleEnabled;
    };
    // Modes 1–3 show the fixed panel, modes 4–6 the random panel, and 0 hides everything. Scale is
    // enabled by 5 and 6 and disabled by 4, while 0–3 leave it as it was. For example, it stays
    // enabled after 6 → 0, then 4 disables it.
    const Step steps[] = {
        {4, true, false, true, false}, {1, true, true, false, false}, {0, false, false, false, false},
        {5, true, false, true, true},  {2, true, true, false, true},   {3, true, true, false, true},
        {6, true, false, true, true},  {0, false, false, false, true}, {4, true, false, true, false},
    };
    for (const Step& s : steps) {
        choose("组合框_图片转换水印类型", s.mode);
        for (const char* row : {"标签_水印图片", "编辑框_图片转换水印图片文件", "标签_水印透明度1",
                                "编辑框_图片转换水印透明度", "标签_水印透明度2"})
            EXPECT_EQ(control(row)->isVisible(), s.rows) << "mode " << s.mode << " " << row;
        EXPECT_EQ(control("外形框_添加水印_固定位置")->isVisible(), s.fixed) << "mode " << s.mode;
        EXPECT_EQ(control("外形框_添加水印_随机位置")->isVisible(), s.random) << "mode " << s.mode;
        EXPECT_EQ(control("编辑框_图片转换水印随机缩放百分比")->isEnabled(), s.scaleEnabled) << "mode " << s.mode;
    }
}

TEST_F(SettingsWindowTest, ResizeModesShowThePanelAndTheirUnits)
{
    open();
    struct Step {
        int mode;
        bool panel;
        const char* unit;
    };
    // Original leaves the units as the previous mode set them.
    const Step steps[] = {{2, true, "px"}, {0, false, "px"}, {1, true, "%"}, {0, false, "%"}, {2, true, "px"}};
    for (const Step& s : steps) {
        choose("组合框_图片转换尺寸类型", s.mode);
        EXPECT_EQ(control("外形框_尺寸调整")->isVisible(), s.panel) << "mode " << s.mode;
        EXPECT_EQ(control<QLabel>("标签1")->text(), QString::fromUtf8(s.unit)) << "mode " << s.mode;
        EXPECT_EQ(control<QLabel>("标签2")->text(), QString::fromUtf8(s.unit)) << "mode " << s.mode;
    }
}

TEST_F(SettingsWindowTest, PercentWithKeepAspectMirrorsWidthToHeight)
{
    settings.resize = {engine::ResizeMode::Percent, 1, 40, 70};
    open();
    QLineEdit* width = box("编辑框_图片转换尺寸宽度");
    QLineEdit* height = box("编辑框_图片转换尺寸高度");
    // Mirrored at once, whatever the record's height.
    EXPECT_EQ(height->text(), QStringLiteral("40"));
    EXPECT_FALSE(height->isEnabled());

    typeInto("编辑框_图片转换尺寸宽度", "50");
    EXPECT_EQ(height->text(), QStringLiteral("50"));

    // Pixels keeps both texts and no longer mirrors.
    choose("组合框_图片转换尺寸类型", 2);
    EXPECT_EQ(control<QLabel>("标签1")->text(), QStringLiteral("px"));
    EXPECT_EQ(width->text(), QStringLiteral("50"));
    EXPECT_EQ(height->text(), QStringLiteral("50"));
    typeInto("编辑框_图片转换尺寸宽度", "800");
    // In pixel mode the height keeps its own text. It stays disabled while keep aspect is checked,
    // but no longer follows the width.
    EXPECT_EQ(height->text(), QStringLiteral("50"));
    EXPECT_FALSE(height->isEnabled());

    // Unchecking enables the height box and keeps its value.
    choose("组合框_图片转换尺寸类型", 1);
    QTest::mouseClick(control("编辑框_图片转换尺寸保持纵横比"), Qt::LeftButton);
    EXPECT_TRUE(height->isEnabled());
    EXPECT_EQ(height->text(), QStringLiteral("50"));
    typeInto("编辑框_图片转换尺寸宽度", "20");
    // Once keep aspect is cleared, the width no longer drives the height, even in percent mode.
    EXPECT_EQ(height->text(), QStringLiteral("50"));
}

TEST_F(SettingsWindowTest, NegativeWidthOrHeightShowsZeroOnOpeningAndModeChanges)
{
    settings.resize = {engine::ResizeMode::Pixels, 0, -5, -7};
    open();
    QLineEdit* width = box("编辑框_图片转换尺寸宽度");
    QLineEdit* height = box("编辑框_图片转换尺寸高度");
    // Negative record values are shown as 0 when the window opens.
    EXPECT_EQ(width->text(), QStringLiteral("0"));
    EXPECT_EQ(height->text(), QStringLiteral("0"));

    // Typing is not corrected until the mode changes.
    typeInto("编辑框_图片转换尺寸宽度", "-3");
    typeInto("编辑框_图片转换尺寸高度", "-12x");
    EXPECT_EQ(width->text(), QStringLiteral("-3"));
    // The integer filter drops the "x", but the leading "-" is kept as typed.
    EXPECT_EQ(height->text(), QStringLiteral("-12"));
    choose("组合框_图片转换尺寸类型", 1);
    // A change of mode clamps the negative texts to 0.
    EXPECT_EQ(width->text(), QStringLiteral("0"));
    EXPECT_EQ(height->text(), QStringLiteral("0"));
}

TEST_F(SettingsWindowTest, StoredValuesShowUnchangedEvenBeyondTheBoxes)
{
    // A hand-edited file may hold values no box lets a user type; they are shown and kept whole.
    settings.rotationAngle = -1234;
    settings.watermark.transparency = 999;
    settings.watermark.randomCount = 1000;
    // 0x12345678 has a byte above the three colour bytes. It survives the round trip through the
    // picker unchanged.
    settings.backgroundColor = 0x12345678;
    open();
    EXPECT_EQ(box("编辑框_图片转换旋转角度")->text(), QStringLiteral("-1234"));
    EXPECT_EQ(box("编辑框_图片转换水印透明度")->text(), QStringLiteral("999"));
    ConversionSettings read{};
    window->readSettingsFromControls(read);
    EXPECT_EQ(read, settings);
}

TEST_F(SettingsWindowTest, NumberBoxesHaveTheirFiltersLengthsAndRanges)
{
    settings.resize = {engine::ResizeMode::Pixels, 0, 0, 0};
    settings.watermark.mode = engine::WatermarkMode::RandomFit;
    open();
    struct Case {
        const char* name;
        const char* shown;  // after typing "1.2345678" into the empty box
        int minimum, maximum;  // no spin buttons when both are 0
    };
    // Typing "1.2345678" shows the filters. Integer boxes drop "." and stop at 6 characters,
    // giving "123456". Decimal boxes stop at 3 characters ("1.2"), and the count box stops at 2
    // ("1.").
    const Case cases[] = {
        {"编辑框_图片转换旋转角度", "1.2", 0, 360},
        {"编辑框_图片转换尺寸宽度", "123456", 0, 0},
        {"编辑框_图片转换尺寸高度", "123456", 0, 0},
        {"编辑框_图片转换水印透明度", "1.2", 0, 100},
        {"编辑框_图片转换水印随机添加数量", "1.", 1, 99},
        {"编辑框_图片转换水印随机缩放百分比", "1.2", 1, 100},
    };
    for (const Case& c : cases) {
        auto* numberBox = control<settings_window::NumberBox>(c.name);
        ASSERT_NE(numberBox, nullptr) << c.name;
        typeInto(c.name, "1.2345678");
        EXPECT_EQ(numberBox->text(), QString::fromUtf8(c.shown)) << c.name;
        // A box has spin buttons only if it has a range. Width and height take any length up to
        // their limit with no stepping.
        const bool spins = c.minimum != 0 || c.maximum != 0;
        EXPECT_EQ(numberBox->hasSpinButtons(), spins) << c.name;
        if (spins) {
            EXPECT_EQ(numberBox->spinMinimum(), c.minimum) << c.name;
            EXPECT_EQ(numberBox->spinMaximum(), c.maximum) << c.name;
        }
    }
    // The file box takes any text.
    typeInto("编辑框_图片转换水印图片文件", "a b/c.png");
    EXPECT_EQ(box("编辑框_图片转换水印图片文件")->text(), QStringLiteral("a b/c.png"));
}

TEST_F(SettingsWindowTest, BackgroundColourComesFromTheColourDialog)
{
    settings.backgroundColor = 0x0000FF;  // red
    open();
    auto* picker = control<settings_window::ColorPicker>("颜色选择器_图片转换背景颜色");
    QTest::mouseClick(picker, Qt::LeftButton);  // cancelled
    ASSERT_EQ(shell.colorRequests.size(), 1u);
    // The stored value 0x0000FF is handed to the dialog as QColor(255, 0, 0), with the low byte as
    // red. No answer is queued, so the dialog is cancelled and the colour is kept.
    EXPECT_EQ(shell.colorRequests[0], QColor(255, 0, 0));
    EXPECT_EQ(picker->colorRef(), 0x0000FF);

    shell.colorAnswers.push_back(QColor(0, 128, 255));
    QTest::mouseClick(picker, Qt::LeftButton);
    // QColor(0, 128, 255) is stored as 0xFF8000, with its bytes in reverse order.
    EXPECT_EQ(picker->colorRef(), 0xFF8000);
}

TEST_F(SettingsWindowTest, WatermarkFileComesFromTheFileDialog)
{
    settings.watermark.mode = engine::WatermarkMode::FixedFill;
    settings.watermark.imageFile = "/old/mark.png";
    open();
    shell.fileAnswers.push_back({QStringLiteral("/new/标志.png")});
    QTest::mouseClick(control("编辑框_图片转换水印图片文件"), Qt::LeftButton);
    ASSERT_EQ(shell.fileRequests.size(), 1u);
    EXPECT_EQ(shell.fileRequests[0].title, QStringLiteral("请浏览水印图片文件"));
    EXPECT_FALSE(shell.fileRequests[0].multiple);
    // The request records the title, the single-file flag and the filters, so the dialog the
    // window asks for is checked without showing one.
    EXPECT_EQ(shell.fileRequests[0].filters, window_common::dialogFilters(window_common::kOpenDialogFilter));
    EXPECT_EQ(box("编辑框_图片转换水印图片文件")->text(), QStringLiteral("/new/标志.png"));

    // A cancelled dialog keeps the picture chosen before.
    QTest::mouseClick(control("编辑框_图片转换水印图片文件"), Qt::LeftButton);
    // No answer is queued, so this second request counts as a cancelled dialog.
    EXPECT_EQ(shell.fileRequests.size(), 2u);
    EXPECT_EQ(box("编辑框_图片转换水印图片文件")->text(), QStringLiteral("/new/标志.png"));
}

TEST_F(SettingsWindowTest, OnlyOptionChangesMarkThePreviewOutOfDate)
{
    open();
    ASSERT_TRUE(waitForRenders(1));
    // The first render must settle fully, so that later signals come only from the changes below.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->previewDirty() == 0; }, 30000));
    QSignalSpy outOfDate(window.get(), &settings_window::SettingsWindow::previewOutOfDate);

    // The preview is a JPEG whatever the format: choosing another one renders nothing.
    choose("组合框_图片转换格式", 3);
    // The preview is always a JPEG, so the format is left out of what marks it out of date.
    EXPECT_EQ(outOfDate.count(), 0);
    EXPECT_EQ(window->previewDirty(), 0);

    struct Change {
        const char* what;
        std::function<void()> make;
    };
    const Change changes[] = {
        {"rotation", [&] { typeInto("编辑框_图片转换旋转角度", "7"); }},
        {"resize mode", [&] { choose("组合框_图片转换尺寸类型", 1); }},
        {"keep aspect", [&] { QTest::mouseClick(control("编辑框_图片转换尺寸保持纵横比"), Qt::LeftButton); }},
        {"width", [&] { typeInto("编辑框_图片转换尺寸宽度", "30"); }},
        {"height", [&] { typeInto("编辑框_图片转换尺寸高度", "60"); }},
        {"watermark mode", [&] { choose("组合框_图片转换水印类型", 1); }},
        {"cell", [&] { clickCell(5); }},
        {"transparency", [&] { typeInto("编辑框_图片转换水印透明度", "20"); }},
        {"watermark file",
         [&] {
             shell.fileAnswers.push_back({QStringLiteral("/w.png")});
             QTest::mouseClick(control("编辑框_图片转换水印图片文件"), Qt::LeftButton);
         }},
        {"random count", [&] { box("编辑框_图片转换水印随机添加数量")->setText(QStringLiteral("3")); }},
        {"random scale", [&] { box("编辑框_图片转换水印随机缩放百分比")->setText(QStringLiteral("9")); }},
        {"colour",
         [&] {
             shell.colorAnswers.push_back(QColor(1, 2, 3));
             QTest::mouseClick(control("颜色选择器_图片转换背景颜色"), Qt::LeftButton);
         }},
    };
    for (const Change& change : changes) {
        outOfDate.clear();
        change.make();
        // Only "at least one" signal is required, because typing emits one signal per edit: a
        // backspace, then each key.
        EXPECT_GT(outOfDate.count(), 0) << change.what;
    }
}

TEST_F(SettingsWindowTest, DoubleClickOpensTheLastRenderedPreview)
{
    open();
    ASSERT_TRUE(waitForRenders(1));
    QTest::mouseDClick(control("图片框_预览图"), Qt::LeftButton);
    ASSERT_EQ(shell.actions.size(), 1u);
    EXPECT_EQ(shell.actions[0].kind, "open");
    // A double click asks the shell to open the last output file, which lies in the window's
    // temporary folder.
    EXPECT_EQ(shell.actions[0].target, temporary(settings_window::kPreviewOutputName));
    EXPECT_EQ(shell.actions[0].target, window->previewOutputPath());
}

TEST_F(SettingsWindowTest, ClosingDeletesThePreviewFiles)
{
    open();
    ASSERT_TRUE(waitForRenders(1));
    const std::string output = temporary(settings_window::kPreviewOutputName);
    const std::string source = temporary(settings_window::kPreviewSourceName);
    ASSERT_TRUE(std::filesystem::exists(output));
    ASSERT_TRUE(std::filesystem::exists(source));
    // Cancel closes the window, and closing removes both the source copy and the rendered output.
    QTest::mouseClick(control("图形按钮_取消"), Qt::LeftButton);
    EXPECT_FALSE(std::filesystem::exists(output));
    EXPECT_FALSE(std::filesystem::exists(source));
}

TEST_F(SettingsWindowTest, ARenderInProgressFinishesBeforeTheFilesAreDeleted)
{
    // The render blocks until the window is closing, then writes its file: a clean-up that did
    // not wait for it would leave that file behind, or find the render unfinished.
    // It converts a picture of its own, which the clean-up cannot take away from it.
    const std::string picture = pictures.file("own.png");
    auto surface = solidSurface(8, 8, false, {10, 200, 10, 255});
    ASSERT_TRUE(platform::savePicture(surface.get(), platform::RawFormat::Png, picture));
    std::atomic<bool> started{false}, release{false}, finished{false};
    // The renderer ignores the source path it is given and writes its own picture to the output
    // path. Its flags let the test see when it starts and when it ends.
    open([&](const std::string&, std::string& output, const ConversionSettings& record) {
        started = true;
        // It waits at most 1000 × 10 ms, about 10 s, so a close that never releases it fails
        // instead of hanging.
        for (int i = 0; i < 1000 && !release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const bool ok = engine::convertImage(picture, output, record);
        finished = true;
        return ok;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return started.load(); }, 30000));
    // Runs inside the closing window's wait, which keeps handling events.
    QTimer::singleShot(0, [&] { release = true; });
    window->close();
    // This is true as soon as close() returns, so closing waited for the render before deleting
    // the files.
    EXPECT_TRUE(finished);
    EXPECT_FALSE(std::filesystem::exists(temporary(settings_window::kPreviewOutputName)));
    EXPECT_FALSE(std::filesystem::exists(temporary(settings_window::kPreviewSourceName)));
}

}  // namespace
}  // namespace pixavo::test
