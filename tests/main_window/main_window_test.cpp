/*
 * Checks the main window's fixed layout, start-up state, single-copy lock, artwork sizes, the ways
 * pictures and folders get in, the close guard and the settings window. Most tests use the
 * fixture's started window and reach controls by object name; file and folder dialogs, messages
 * and opened links are served and recorded by the shell double instead of the desktop. Some tests
 * build a second MainWindow to show that only one copy gets past onMainWindowCreated while the
 * fixture's window holds the lock. SingleInstanceLock is also tested alone on scratch folders,
 * including a link planted at its file name.
 */
#include "assets/ui/ui_assets.h"
#include "main_window/single_instance.h"
#include "settings_store/config_file.h"
#include "settings_store/user_folder.h"
#include "tests/main_window/main_window_fixture.h"

#include <QLabel>
#include <QMimeData>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <filesystem>
#include <fstream>

using namespace pixavo;
using test::MainWindowTest;

namespace {

// Expected geometry of one control, in its parent's coordinates as QWidget::geometry reports them.
struct Placement {
    const char* name;
    QRect geometry;
};

// Every control at its place, found by its object name.
TEST_F(MainWindowTest, EveryControlStandsAtItsPlace)
{
    // Two buttons share one rectangle at 696, 328: only one of them is shown at a time, as isIdle
    // and isRunning check.
    const Placement placements[] = {
        {"透明标签_打开连接", {32, 32, 472, 40}},       {"图片框_列表头", {-1, 96, 623, 23}},
        {"超级列表框_图片文件", {72, 118, 616, 322}},  {"外形框_跟随高亮条上", {72, 117, 768, 1}},
        {"外形框_跟随高亮条下", {72, 149, 768, 1}},    {"外形框_高亮详细信息", {656, 118, 184, 322}},
        {"图形按钮_列表添加", {32, 148, 40, 40}},      {"图形按钮_列表删除", {32, 196, 40, 40}},
        {"图形按钮_开始转换", {696, 264, 130, 40}},    {"图形按钮_转换设置", {696, 328, 130, 40}},
        {"图形按钮_停止转换", {696, 328, 130, 40}},    {"图形按钮_关于", {696, 392, 130, 40}},
        {"标签_进度条", {72, 440, 0, 2}},              {"图片框_保存目录", {64, 448, 70, 30}},
        {"编辑框_保存目录", {144, 453, 494, 20}},      {"图形按钮_浏览保存目录", {638, 453, 50, 20}},
        {"透明标签_更新提示", {8, 479, 824, 20}},      {"图形按钮_最小化", {774, 0, 30, 30}},
        {"图形按钮_关闭", {806, 0, 30, 30}},           {"画板_预览图", {11, 10, 160, 120}},
        {"编辑框_高亮详细信息1", {8, 242, 168, 72}},   {"图形按钮_打开", {0, 3, 616, 30}},
        {"图形按钮_浏览所在文件夹", {0, 35, 616, 30}}, {"图形按钮_属性", {0, 67, 616, 30}},
    };
    EXPECT_EQ(window->size(), QSize(840, 500));
    EXPECT_TRUE(window->windowFlags() & Qt::FramelessWindowHint);
    for (const Placement& placement : placements) {
        const QWidget* widget = control(placement.name);
        ASSERT_NE(widget, nullptr) << placement.name;
        EXPECT_EQ(widget->geometry(), placement.geometry) << placement.name;
    }
    const QWidget* left = control("外形框_跟随高亮条左");
    // The left highlight bar is one pixel wide and one list row tall, so its height is read from
    // the list.
    EXPECT_EQ(left->geometry(), QRect(72, 118, 1, list().rowHeight()));
    // The timers are only checked to exist under their names.
    for (const char* timer : {"时钟_淡入启动", "时钟_延时显示高亮条", "时钟_淡入菜单", "时钟_淡出菜单"})
        EXPECT_NE(window->findChild<QTimer*>(QString::fromUtf8(timer)), nullptr) << timer;
}

TEST_F(MainWindowTest, StartsIdleTransparentAndFadesIn)
{
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Pixavo图片转换 1.0.0"));
    // Opacity starts at 0; the last check waits up to three seconds for the fade-in to reach 1.
    EXPECT_EQ(window->windowOpacity(), 0.0);
    for (const char* hidden : {"图形按钮_停止转换", "透明标签_更新提示", "图片框_列表头", "外形框_跟随高亮条上",
                               "外形框_跟随高亮条下", "外形框_跟随高亮条左", "外形框_高亮详细信息"})
        EXPECT_TRUE(control(hidden)->isHidden()) << hidden;
    for (const char* shown : {"图形按钮_开始转换", "图形按钮_转换设置", "图形按钮_列表添加", "图形按钮_列表删除"})
        EXPECT_FALSE(control(shown)->isHidden()) << shown;
    EXPECT_TRUE(outputFolder()->isEnabled());
    EXPECT_TRUE(outputFolder()->text().isEmpty());
    EXPECT_FALSE(window->conversionRunning());
    EXPECT_FALSE(window->appQuitting());
    EXPECT_EQ(list().rowCount(), 0);
    // The update label already holds its text while hidden.
    EXPECT_EQ(control<QLabel>("透明标签_更新提示")->text(), QStringLiteral("发现新版，正在更新..."));
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->windowOpacity() == 1.0; }, 3000));
}

TEST_F(MainWindowTest, MeasuresTheRowPitchBeforeAnyRowExists)
{
    // At least 25, the side of the status artwork checked below, and known before any row exists.
    EXPECT_GE(window->rowHeight(), 25);
    addPictures(3);
    // The measured pitch equals the distance between the tops of consecutive rows.
    EXPECT_EQ(list().rowTop(1) - list().rowTop(0), window->rowHeight());
    EXPECT_EQ(list().rowTop(2) - list().rowTop(1), window->rowHeight());
}

TEST_F(MainWindowTest, LoadsTheSavedSettingsAtStartUp)
{
    engine::ConversionSettings saved;
    engine::setDefaultSettings(saved);
    saved.format = engine::OutputFormat::Gif;
    saved.rotationAngle = 33;
    ASSERT_TRUE(settings_store::saveSettings(saved));
    engine::ConversionSettings loaded{};
    main_window::MainWindow second(shell, loaded);
    // Only one copy may run: the window of this test holds the lock.
    EXPECT_FALSE(second.onMainWindowCreated());
    // Destroying the fixture's window releases the lock, so the second window's next call succeeds
    // and fills loaded from the saved file.
    window.reset();
    ASSERT_TRUE(second.onMainWindowCreated());
    EXPECT_EQ(loaded, saved);
}

TEST_F(MainWindowTest, ASecondCopyStopsBeforeAnythingElse)
{
    engine::ConversionSettings untouched{};
    main_window::MainWindow second(shell, untouched);
    // A refused copy leaves its title empty, its settings object untouched and shows no message.
    EXPECT_FALSE(second.onMainWindowCreated());
    EXPECT_TRUE(second.windowTitle().isEmpty());
    EXPECT_EQ(untouched, engine::ConversionSettings{});
    EXPECT_TRUE(shell.messages.empty());
}

TEST(SingleInstanceLock, OneHolderAtATimeAndFreeAgainAfterwards)
{
    test::ScratchDir dir;
    // acquire takes a folder path ending in "/" and places its lock file directly in it.
    const std::string folder = dir.path().string() + "/";
    main_window::SingleInstanceLock first, second;
    ASSERT_TRUE(first.acquire(folder));
    EXPECT_TRUE(std::filesystem::exists(folder + "cmcakvtws"));
    EXPECT_FALSE(second.acquire(folder));
    // After release another holder can take the lock.
    first.release();
    EXPECT_TRUE(second.acquire(folder));
    // A folder that does not exist refuses the lock.
    EXPECT_FALSE(first.acquire(dir.path().string() + "/missing/"));
}

TEST(SingleInstanceLock, APlantedLinkAtTheLockNameIsNeverFollowed)
{
    // A link to someone's file, and one to a file that does not exist yet: neither is opened,
    // created or locked through the link; the program takes it as "another copy holds the lock".
    test::ScratchDir dir, elsewhere;
    const std::string folder = dir.path().string() + "/";
    test::writeBytes(elsewhere.file("victim"), "keep me");
    for (const std::string& target : {elsewhere.file("victim"), elsewhere.file("not-yet")}) {
        SCOPED_TRACE(target);
        // Each pass replaces what sits at the lock name with a fresh link to the target.
        std::filesystem::remove(folder + "cmcakvtws");
        std::filesystem::create_symlink(target, folder + "cmcakvtws");
        main_window::SingleInstanceLock lock;
        EXPECT_FALSE(lock.acquire(folder));
    }
    // The linked file keeps its bytes and the dangling link's target was never created.
    std::ifstream victim(elsewhere.file("victim"));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(victim), {}), "keep me");
    EXPECT_FALSE(std::filesystem::exists(elsewhere.file("not-yet")));
}

TEST_F(MainWindowTest, ArtworkHasTheSizesOfItsControls)
{
    const struct {
        const char* name;
        QSize size;
    } pictures[] = {{"window-background", {840, 500}}, {"list-header", {623, 23}},     {"folder-caption", {70, 30}},
                    {"status-pending", {25, 25}},      {"status-done", {25, 25}},      {"status-failed", {25, 25}},
                    {"status-converting", {25, 25}},   {"button-add-normal", {40, 40}}, {"button-remove-hover", {40, 40}},
                    {"button-start-pressed", {130, 40}}, {"button-stop-normal", {130, 40}},
                    {"button-settings-hover", {130, 40}}, {"button-about-normal", {130, 40}},
                    {"button-browse-normal", {50, 20}}, {"button-minimize-hover", {30, 30}},
                    {"button-close-pressed", {30, 30}}, {"popup-open-normal", {616, 30}},
                    {"popup-folder-hover", {616, 30}}, {"popup-properties-pressed", {616, 30}}};
    // Each picture must match the control it paints, such as 130×40 for the column of big buttons.
    for (const auto& picture : pictures)
        EXPECT_EQ(ui_assets::artwork(QString::fromLatin1(picture.name)).size(), picture.size) << picture.name;
    // The converting chevron is the magenta accent.
    const QImage chevron = ui_assets::artwork(QStringLiteral("status-converting")).toImage();
    EXPECT_EQ(chevron.pixelColor(16, 12).rgb(), QColor(242, 15, 151).rgb());
}

TEST_F(MainWindowTest, AddButtonAddsTheDialogsPictures)
{
    const std::string a = picture("a.png"), b = picture("b.PNG");
    const std::string notes = pictures.file("notes.txt");
    test::writeBytes(notes, "text");
    // The dialog returns b, a text file, a and b again: the text file and the second b are dropped
    // and the rows keep the dialog's order.
    shell.fileAnswers.push_back(
        {QString::fromStdString(b), QString::fromStdString(notes), QString::fromStdString(a), QString::fromStdString(b)});
    button("图形按钮_列表添加")->click();
    ASSERT_EQ(shell.fileRequests.size(), 1u);
    EXPECT_EQ(shell.fileRequests[0].owner, window.get());
    EXPECT_EQ(shell.fileRequests[0].title, QStringLiteral("请浏览添加图片文件"));
    EXPECT_TRUE(shell.fileRequests[0].multiple);
    ASSERT_EQ(list().rowCount(), 2);
    EXPECT_EQ(list().cellText(0, image_list::kPathColumn), b);
    EXPECT_EQ(list().cellText(1, image_list::kPathColumn), a);

    button("图形按钮_列表添加")->click();  // cancelled
    EXPECT_EQ(list().rowCount(), 2);
}

TEST_F(MainWindowTest, DroppingOnTheWindowAddsPicturesButNotFoldersOrDuplicates)
{
    const std::string a = picture("a.jpg"), b = picture("b.png");
    const std::string empty = pictures.file("empty.png");
    test::writeBytes(empty, "");
    std::filesystem::create_directory(pictures.path() / "folder");
    test::writeBytes(pictures.file("layers.psd"), "8BPS");
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(a)),
                  QUrl::fromLocalFile(QString::fromStdString(pictures.file("folder"))),
                  QUrl::fromLocalFile(QString::fromStdString(empty)),
                  QUrl::fromLocalFile(QString::fromStdString(pictures.file("layers.psd"))),
                  QUrl::fromLocalFile(QString::fromStdString(b)), QUrl::fromLocalFile(QString::fromStdString(a))});
    // Accepting the enter event is what lets a real drag go on to a drop.
    QDragEnterEvent enter({300, 300}, Qt::CopyAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(window.get(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(300, 300), Qt::CopyAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(window.get(), &drop);
    // qWaitFor allows the rows to arrive after sendEvent returns; the folder, the empty file, the
    // psd and the repeated a are skipped without any message.
    ASSERT_TRUE(QTest::qWaitFor([&] { return list().rowCount() == 2; }, 3000));
    EXPECT_EQ(list().cellText(0, image_list::kPathColumn), a);
    EXPECT_EQ(list().cellText(1, image_list::kPathColumn), b);
    EXPECT_TRUE(shell.messages.empty());
}

// ";" and "|" are legal in Linux file names; both ways of adding hand the names over whole.
TEST_F(MainWindowTest, NamesWithSeparatorsArriveThroughTheDialogAndADrop)
{
    const std::string semicolon = picture("a;b.jpg"), bar = picture("c|d.png");
    const std::vector<std::string> both = {semicolon, bar};
    auto listed = [&] {
        std::vector<std::string> paths;
        for (int row = 0; row < list().rowCount(); ++row) paths.push_back(list().cellText(row, image_list::kPathColumn));
        return paths;
    };

    shell.fileAnswers.push_back({QString::fromStdString(semicolon), QString::fromStdString(bar)});
    button("图形按钮_列表添加")->click();
    EXPECT_EQ(listed(), both);

    // Remove empties the list so the drop is checked from zero rows.
    button("图形按钮_列表删除")->click();
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(semicolon)), QUrl::fromLocalFile(QString::fromStdString(bar))});
    QDragEnterEvent enter({300, 300}, Qt::CopyAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(window.get(), &enter);
    QDropEvent drop(QPointF(300, 300), Qt::CopyAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(window.get(), &drop);
    ASSERT_TRUE(QTest::qWaitFor([&] { return list().rowCount() == 2; }, 3000));
    EXPECT_EQ(listed(), both);
}

TEST_F(MainWindowTest, RemoveButtonClearsTheList)
{
    addPictures(3);
    button("图形按钮_列表删除")->click();
    EXPECT_EQ(list().rowCount(), 0);
    EXPECT_TRUE(shell.messages.empty());
}

TEST_F(MainWindowTest, BrowseFillsTheFolderBoxAndCancellingEmptiesIt)
{
    shell.folderAnswers.push_back(QStringLiteral("/srv/导出"));
    button("图形按钮_浏览保存目录")->click();
    EXPECT_EQ(outputFolder()->text(), QStringLiteral("/srv/导出"));
    ASSERT_EQ(shell.folderRequests.size(), 1u);
    EXPECT_EQ(shell.folderRequests[0], QStringLiteral("请选择保存转换后图片的文件夹"));
    // No folder answer is queued for the second click, which acts as a cancel and empties the box.
    button("图形按钮_浏览保存目录")->click();
    EXPECT_EQ(outputFolder()->text(), QString());
}

TEST_F(MainWindowTest, TheTitleAreaOpensTheWebSite)
{
    QWidget* link = control("透明标签_打开连接");
    // Clicked at 100, 20, inside the 472×40 title label.
    QTest::mouseClick(link, Qt::LeftButton, {}, {100, 20});
    // The open request goes through the shell double, with the main window as its owner.
    ASSERT_EQ(shell.actions.size(), 1u);
    EXPECT_EQ(shell.actions[0].kind, "open");
    EXPECT_EQ(shell.actions[0].target, "https://pixavo.example.org/");
    EXPECT_EQ(shell.actions[0].owner, window.get());
}

TEST_F(MainWindowTest, MinimizeButtonMinimizes)
{
    button("图形按钮_最小化")->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->isMinimized(); }, 2000));
}

TEST_F(MainWindowTest, ClosingFadesOutAndEnds)
{
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->windowOpacity() == 1.0; }, 3000));
    button("图形按钮_关闭")->click();
    EXPECT_TRUE(shell.messages.empty());
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(window->appQuitting());
    // Right after the click the window is hidden, appQuitting is set and opacity is already near
    // 70/255.
    EXPECT_NEAR(window->windowOpacity(), 70 / 255.0, 0.01);
}

// updateNotice shows the update label, running calls close from inside a run, and title and text
// give the refusal expected, nullptr when close goes through.
struct CloseCase {
    bool updateNotice;
    bool running;
    const char* title;  // nullptr: closes
    const char* text;
};

std::string closeCaseName(const CloseCase& c)
{
    if (c.updateNotice && c.running) return "UpdateNoticeAndRun";
    if (c.updateNotice) return "UpdateNotice";
    return c.running ? "Run" : "Idle";
}

void PrintTo(const CloseCase& c, std::ostream* os) { *os << closeCaseName(c); }

class CloseGuard : public MainWindowTest, public testing::WithParamInterface<CloseCase> {};

TEST_P(CloseGuard, RefusesDuringAnUpdateOrARunWithItsMessage)
{
    const CloseCase& c = GetParam();
    addPictures(2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->windowOpacity() == 1.0; }, 3000));
    // A visible update label is what marks an update as under way.
    if (c.updateNotice) control("透明标签_更新提示")->show();
    bool closed = false;
    if (c.running) {
        outputFolder()->setText(QString::fromStdString(output.path().string()));
        // close() is called from inside the run, at row 0's Converting change, and its result is
        // kept for the checks below.
        whenConverting(0, [&] { closed = window->close(); });
        button("图形按钮_开始转换")->click();
        ASSERT_TRUE(waitForRunEnd());
    } else {
        closed = window->close();
    }
    if (!c.title) {
        EXPECT_TRUE(closed);
        EXPECT_TRUE(shell.messages.empty());
        return;
    }
    EXPECT_FALSE(closed);
    EXPECT_TRUE(window->isVisible());
    // A refused close keeps the window shown at full opacity, with no fade-out.
    EXPECT_EQ(window->windowOpacity(), 1.0);
    ASSERT_EQ(shell.messages.size(), 1u);
    EXPECT_EQ(shell.messages[0].title, QString::fromUtf8(c.title));
    EXPECT_EQ(shell.messages[0].text, QString::fromUtf8(c.text));
    EXPECT_EQ(shell.messages[0].icon, QMessageBox::Information);
    EXPECT_EQ(shell.messages[0].buttons, QMessageBox::Ok);
    EXPECT_EQ(shell.messages[0].owner, window.get());
    // After the run the same close goes through; with the update label still shown it would be
    // refused as in the update case.
    if (c.running && !c.updateNotice) {
        EXPECT_TRUE(window->close());  // after the run
    }
}

// With both an update and a run under way, the update message is the one shown.
INSTANTIATE_TEST_SUITE_P(States, CloseGuard,
                         testing::Values(CloseCase{false, false, nullptr, nullptr},
                                         CloseCase{true, false, "正在更新", "请等待更新完毕"},
                                         CloseCase{false, true, "正在转换", "请先停止转换后再关闭"},
                                         CloseCase{true, true, "正在更新", "请等待更新完毕"}),
                         [](const testing::TestParamInfo<CloseCase>& info) { return closeCaseName(info.param); });

TEST_F(MainWindowTest, ClosingWithoutTheQueryDuringARunFinishesThePictureInHand)
{
    addPictures(4);
    outputFolder()->setText(QString::fromStdString(output.path().string()));
    // The call arrives from the event loop, between two of the worker's calls.
    whenConverting(1, [&] {
        QMetaObject::invokeMethod(window.get(), [&] { window->destroyMainWindow(); }, Qt::QueuedConnection);
    });
    button("图形按钮_开始转换")->click();
    // Waits on appQuitting rather than the run end, since destroyMainWindow is what sets it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->appQuitting(); }, 10000));
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(shell.messages.empty());
    // The picture in hand was finished; the run stopped there.
    EXPECT_FALSE(window->conversionRunning());
    EXPECT_EQ(statuses()[1], engine::RowStatus::Done);
    EXPECT_EQ(statuses()[2], engine::RowStatus::Pending);
}

}  // namespace

TEST_F(MainWindowTest, SettingsButtonOpensTheSettingsWindowWhoseOkChangesWhatRunsUse)
{
    // Starts from the default settings rather than the value-initialized ones the fixture built.
    engine::setDefaultSettings(settings);
    button("图形按钮_转换设置")->click();
    auto* settingsWindow = window->findChild<QWidget*>(QStringLiteral("图片转换设置"));
    ASSERT_NE(settingsWindow, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(settingsWindow));
    EXPECT_TRUE(settingsWindow->isWindow());
    // Application modal, so the main window takes no input while the settings window is open.
    EXPECT_EQ(settingsWindow->windowModality(), Qt::ApplicationModal);

    auto* rotation = settingsWindow->findChild<QLineEdit*>(QStringLiteral("编辑框_图片转换旋转角度"));
    ASSERT_NE(rotation, nullptr);
    rotation->setText(QStringLiteral("45"));
    // The QPointer turns null once the settings window is deleted, which is how its closing after
    // OK is detected.
    const QPointer<QWidget> alive(settingsWindow);
    settingsWindow->findChild<QAbstractButton*>(QStringLiteral("图形按钮_确定"))->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return alive.isNull(); }, 10000));
    // The new angle is now in the settings the window's runs read.
    EXPECT_EQ(window->conversionSettings().rotationAngle, 45);
}
