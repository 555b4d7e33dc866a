/*
 * Drives the main window's conversion run end to end through its buttons and folder box, checking
 * the refusals, questions, status changes and written files that a start click produces. Each test
 * adds rows with the fixture's picture helpers, fills the folder box, clicks start, then polls the
 * window's running flag through waitForRunEnd before reading row statuses and the output folder.
 * Questions and messages go through the fixture's shell double: answers are queued in
 * shell.answers before start, and every box shown is read back from shell.messages. whenConverting
 * callbacks fire on the GUI thread when a chosen row turns Converting, which is how tests act in
 * the middle of a run.
 */
#include "tests/main_window/main_window_fixture.h"

#include "main_window/conversion_run.h"
#include "platform/file_util.h"

#include <QEvent>

#include <algorithm>
#include <filesystem>
#include <map>

using namespace pixavo;
using engine::RowStatus;
using test::MainWindowTest;

namespace {

// One-letter aliases keep the long expected status vectors readable: Pending, Done, Failed.
const auto P = RowStatus::Pending;
const auto D = RowStatus::Done;
const auto F = RowStatus::Failed;

// Adds the two control states every run test compares against, and a start click.
class ConversionRunTest : public MainWindowTest {
protected:
    // Types the output scratch folder with no trailing slash; the run is expected to append one.
    void setFolder() { outputFolder()->setText(QString::fromStdString(output.path().string())); }
    bool isIdle() const
    {
        // Idle means stop is hidden, start, settings, add and remove are shown, the folder box and
        // browse button are enabled, the progress bar is back to zero width and the window reports
        // no run.
        return control("图形按钮_停止转换")->isHidden() && !control("图形按钮_开始转换")->isHidden() &&
               !control("图形按钮_转换设置")->isHidden() && !control("图形按钮_列表添加")->isHidden() &&
               !control("图形按钮_列表删除")->isHidden() && outputFolder()->isEnabled() &&
               control("图形按钮_浏览保存目录")->isEnabled() && control("标签_进度条")->width() == 0 &&
               !window->conversionRunning();
    }
    bool isRunning() const
    {
        // The mirror of isIdle, without the progress width, which keeps changing while rows
        // finish.
        return !control("图形按钮_停止转换")->isHidden() && control("图形按钮_开始转换")->isHidden() &&
               control("图形按钮_转换设置")->isHidden() && control("图形按钮_列表添加")->isHidden() &&
               control("图形按钮_列表删除")->isHidden() && !outputFolder()->isEnabled() &&
               !control("图形按钮_浏览保存目录")->isEnabled() && window->conversionRunning();
    }
    // click() emits synchronously, so any refusal or question has already been recorded by the
    // shell double when this returns.
    void start() { button("图形按钮_开始转换")->click(); }
};

// One refused start: how many rows to add, what to type in the folder box, and the title and text
// of the one message expected.
struct CheckCase {
    int rows;
    const char* folder;  // "" for an empty box; "<file>" for a file in place of a folder
    const char* title;
    const char* text;
};

// Tests the conditions in the same order as the cases: no rows comes first, then an empty box,
// then the file marker, and anything else is a path that does not exist.
std::string checkName(const CheckCase& c)
{
    const std::string folder = c.folder;
    if (c.rows == 0) return "NoPictures";
    if (folder.empty()) return "NoFolder";
    return folder == "<file>" ? "FileForAFolder" : "MissingFolder";
}

// Lets gtest print a case by its short name instead of its raw bytes when an expectation fails.
void PrintTo(const CheckCase& c, std::ostream* os) { *os << checkName(c); }

class StartChecks : public ConversionRunTest, public testing::WithParamInterface<CheckCase> {};

TEST_P(StartChecks, RefuseWithTheirMessageAndChangeNothing)
{
    const CheckCase& c = GetParam();
    if (c.rows) addPictures(c.rows);
    std::string folder = c.folder;
    // The marker is replaced by a freshly written picture, so the box names a file that exists but
    // is no folder.
    if (folder == "<file>") folder = picture("not-a-folder.png");
    outputFolder()->setText(QString::fromStdString(folder));
    start();
    // Exactly one information box with only OK, and afterwards the controls are idle and every row
    // is still Pending.
    ASSERT_EQ(shell.messages.size(), 1u);
    EXPECT_EQ(shell.messages[0].title, QString::fromUtf8(c.title));
    EXPECT_EQ(shell.messages[0].text, QString::fromUtf8(c.text));
    EXPECT_EQ(shell.messages[0].icon, QMessageBox::Information);
    EXPECT_EQ(shell.messages[0].buttons, QMessageBox::Ok);
    EXPECT_TRUE(isIdle());
    for (RowStatus status : statuses()) EXPECT_EQ(status, P);
    // The trailing "/" is added before the folder is tried.
    if (!folder.empty() && c.rows) {
        // Left out for the no-rows case, where the slash is not expected.
        EXPECT_EQ(outputFolder()->text().toStdString(), folder + "/");
    }
}

// The last argument turns each case into the instance suffix, such as NoFolder or FileForAFolder.
INSTANTIATE_TEST_SUITE_P(
    Checks, StartChecks,
    testing::Values(CheckCase{0, "/tmp", "无图片", "请先添加或拖拉需要转换的图片文件到列表"},
                    CheckCase{2, "", "保存目录", "请先浏览保存转换后图片的目录"},
                    CheckCase{2, "/nonexistent/pixavo-out", "保存目录", "保存目录错误或不存在，请重新浏览"},
                    CheckCase{2, "<file>", "保存目录", "保存目录错误或不存在，请重新浏览"}),
    [](const testing::TestParamInfo<CheckCase>& info) { return checkName(info.param); });

TEST_F(ConversionRunTest, ARunConvertsEveryRowShowingProgressAndReturnsToIdle)
{
    // Nine good rows and one broken: the broken row must end Failed and write no file, the other
    // nine end Done with one output each.
    addPictures(9);
    image_list::addImageFiles(list(), {picture("broken.png", true)});
    ASSERT_EQ(list().rowCount(), 10);
    setFolder();
    std::vector<int> widths;
    // Records the progress label's width on every resize and returns false so the label still gets
    // the event; the vector ends up holding each width the run set.
    struct Recorder : QObject {
        std::vector<int>* widths;
        bool eventFilter(QObject* o, QEvent* e) override
        {
            if (e->type() == QEvent::Resize) widths->push_back(static_cast<QWidget*>(o)->width());
            return false;
        }
    } recorder;
    recorder.widths = &widths;
    control("标签_进度条")->installEventFilter(&recorder);
    bool runningSeen = false;
    // Sampled at row 0's Converting change, when the controls must already be in the running
    // state.
    whenConverting(0, [&] { runningSeen = isRunning(); });

    start();
    EXPECT_TRUE(shell.messages.empty());
    ASSERT_TRUE(waitForRunEnd());
    EXPECT_TRUE(runningSeen);
    EXPECT_TRUE(isIdle());
    // The typed folder now carries the trailing slash the run appended.
    EXPECT_EQ(outputFolder()->text().toStdString(), output.path().string() + "/");
    EXPECT_EQ(statuses(), (std::vector<RowStatus>{D, D, D, D, D, D, D, D, D, F}));
    for (int i = 0; i < 9; ++i) EXPECT_TRUE(std::filesystem::exists(output.file("p" + std::to_string(i) + ".png"))) << i;
    EXPECT_FALSE(std::filesystem::exists(output.file("broken.png")));
    // trunc(finished / 10 × 616): 5 of 10 give 308; then back to 0 at the end.
    EXPECT_EQ(widths, (std::vector<int>{61, 123, 184, 246, 308, 369, 431, 492, 554, 616, 0}));
}

// A folder name with no leading slash resolves against the process's current directory; the
// fixture's TearDown returns to / afterwards.
TEST_F(ConversionRunTest, ARelativeFolderMeansTheOneUnderTheCurrentFolder)
{
    addPictures(2);
    std::filesystem::create_directory(output.path() / "out");
    // Moving into the output folder makes "out" name output/out.
    ASSERT_EQ(::chdir(output.path().c_str()), 0);
    outputFolder()->setText(QStringLiteral("out"));
    start();
    ASSERT_TRUE(waitForRunEnd());
    EXPECT_EQ(statuses(), (std::vector<RowStatus>{D, D}));
    EXPECT_TRUE(std::filesystem::exists(output.path() / "out" / "p0.png"));
    EXPECT_TRUE(std::filesystem::exists(output.path() / "out" / "p1.png"));
}

// The statuses set on three rows before start, the question expected (nullptr title: none is
// asked), its buttons, the queued answer and the statuses once the run is over.
struct QuestionCase {
    std::vector<RowStatus> before;
    const char* title;  // nullptr: no question
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton answer;
    std::vector<RowStatus> after;  // rows 0..2 are valid pictures
};

// The rows before as letters (P, D, F), then the answer: "DFP_Yes".
std::string questionName(const QuestionCase& c)
{
    std::string name;
    // Any status other than Done or Failed is written as P.
    for (RowStatus status : c.before) name += status == RowStatus::Done ? 'D' : status == RowStatus::Failed ? 'F' : 'P';
    switch (c.answer) {
    case QMessageBox::Yes: return name + "_Yes";
    case QMessageBox::No: return name + "_No";
    case QMessageBox::Cancel: return name + "_Cancel";
    // NoButton, which stands for a box closed without an answer, falls to this branch.
    default: return name + "_Closed";
    }
}

void PrintTo(const QuestionCase& c, std::ostream* os) { *os << questionName(c); }

class StartQuestions : public ConversionRunTest, public testing::WithParamInterface<QuestionCase> {};

TEST_P(StartQuestions, EachAnswerGivesItsMode)
{
    const QuestionCase& c = GetParam();
    addPictures(3);
    // Statuses are set directly on the list so each case starts from a chosen mix; before needs at
    // least three entries.
    for (int row = 0; row < 3; ++row) list().setRowStatus(row, c.before[std::size_t(row)]);
    setFolder();
    // In the all-Pending case no question is asked and this answer is never read.
    shell.answers.push_back(c.answer);
    start();
    if (c.title) {
        ASSERT_EQ(shell.messages.size(), 1u);
        EXPECT_EQ(shell.messages[0].title, QString::fromUtf8(c.title));
        EXPECT_EQ(shell.messages[0].icon, QMessageBox::Question);
        EXPECT_EQ(shell.messages[0].buttons, c.buttons);
    } else {
        EXPECT_TRUE(shell.messages.empty());
    }
    // Cancel or a closed box starts no run, so this only confirms the window stayed idle.
    ASSERT_TRUE(waitForRunEnd());
    EXPECT_TRUE(isIdle());
    EXPECT_EQ(statuses(), c.after);
}

// Rows in a mix of states get Yes, No and Cancel; rows that were all converted get only Yes and
// No.
const auto YesNoCancel = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
const auto YesNo = QMessageBox::Yes | QMessageBox::No;

// A Failed row holds a valid picture: converting it again turns it Done, so the rows show
// which mode ran. Only Pending rows run with "continue"; a Failed row is not retried.
INSTANTIATE_TEST_SUITE_P(
    Answers, StartQuestions,
    testing::Values(QuestionCase{{D, F, P}, "继续转换", YesNoCancel, QMessageBox::Yes, {D, F, D}},
                    QuestionCase{{D, F, P}, "继续转换", YesNoCancel, QMessageBox::No, {D, D, D}},
                    QuestionCase{{D, F, P}, "继续转换", YesNoCancel, QMessageBox::Cancel, {D, F, P}},
                    QuestionCase{{D, F, P}, "继续转换", YesNoCancel, QMessageBox::NoButton, {D, F, P}},
                    QuestionCase{{D, F, D}, "重新转换", YesNo, QMessageBox::Yes, {D, D, D}},
                    QuestionCase{{F, F, F}, "重新转换", YesNo, QMessageBox::No, {F, F, F}},
                    QuestionCase{{F, F, F}, "重新转换", YesNo, QMessageBox::NoButton, {F, F, F}},
                    QuestionCase{{P, P, P}, nullptr, {}, QMessageBox::NoButton, {D, D, D}}),
    [](const testing::TestParamInfo<QuestionCase>& info) { return questionName(info.param); });

TEST_F(ConversionRunTest, TheQuestionsSayWhatTheAnswersDo)
{
    addPictures(2);
    list().setRowStatus(0, D);
    setFolder();
    start();
    // Row 1 turning Failed after the first start leaves no Pending row, so the second start asks
    // the all-converted question.
    list().setRowStatus(1, F);
    start();
    ASSERT_EQ(shell.messages.size(), 2u);
    EXPECT_EQ(shell.messages[0].text,
              QStringLiteral("有一部分图片已经转换，是否继续转换未处理的图片？\n\n是，只转换未处理的图片\n否，"
                             "重新转换全部图片\n取消，取消转换"));
    EXPECT_EQ(shell.messages[1].text, QStringLiteral("所有图片已经转换过，是否重新转换？"));
}

TEST_F(ConversionRunTest, StopFinishesThePicturesUnderWayAndAskToContinueNextTime)
{
    for (const int workers : {1, 2}) {
        SCOPED_TRACE(std::to_string(workers) + " workers");
        // Each pass starts from an empty list and an emptied output folder, so the p3.png check
        // sees only this pass's files.
        list().clearRows();
        addPictures(10);
        setFolder();
        std::filesystem::remove_all(output.path());
        std::filesystem::create_directory(output.path());
        window->setRunWorkers(workers);
        // Stop is clicked the moment row 2 turns Converting.
        whenConverting(2, [&] { button("图形按钮_停止转换")->click(); });
        start();
        ASSERT_TRUE(waitForRunEnd());
        EXPECT_TRUE(isIdle());
        // Rows 0 and 1 were under way or done when the stop came: they finish; no other starts.
        EXPECT_EQ(statuses(), (std::vector<RowStatus>{D, D, D, P, P, P, P, P, P, P}));
        EXPECT_FALSE(std::filesystem::exists(output.file("p3.png")));

        // The second start finds Done and Pending rows, asks to continue, and Yes runs only the
        // Pending ones.
        shell.answers.push_back(QMessageBox::Yes);
        shell.messages.clear();
        start();
        ASSERT_EQ(shell.messages.size(), 1u);
        EXPECT_EQ(shell.messages[0].title, QStringLiteral("继续转换"));
        std::vector<int> converting;
        // Collects the rows that turn Converting during the continued run; they must be 3 to 9 in
        // order, since Done rows are not run again.
        QObject::connect(window->conversionRun(), &main_window::ConversionRun::rowStatusChanged, window.get(),
                         [&](int row, RowStatus status) {
                             if (status == RowStatus::Converting) converting.push_back(row);
                         });
        ASSERT_TRUE(waitForRunEnd());
        EXPECT_EQ(statuses(), std::vector<RowStatus>(10, D));
        EXPECT_EQ(converting, (std::vector<int>{3, 4, 5, 6, 7, 8, 9}));
    }
}

TEST_F(ConversionRunTest, TwoWorkersConvertRowsSideBySideAndWriteTheFilesOfOne)
{
    // A large first picture keeps one worker busy while the other goes through the small ones.
    // Random watermark places, a broken row and two rows writing one name: the files must be
    // those of one worker.
    std::vector<std::string> paths;
    // Width and height per row; {0, 0} marks the row written as non-picture bytes, which ends
    // Failed as row 3.
    const std::pair<int, int> sizes[] = {{1800, 1400}, {120, 90}, {64, 200}, {0, 0}, {20, 150}, {300, 40}};
    for (std::size_t i = 0; i < std::size(sizes); ++i) {
        paths.push_back(pictures.file("p" + std::to_string(i) + ".png"));
        if (sizes[i].first == 0) {
            test::writeBytes(paths.back(), "not a picture");
            continue;
        }
        auto surface = test::solidSurface(sizes[i].first, sizes[i].second, false, {40, 90, 160, 255});
        ASSERT_TRUE(platform::savePicture(surface.get(), platform::RawFormat::Png, paths.back()));
    }
    std::filesystem::create_directory(pictures.path() / "other");
    paths.push_back(pictures.file("other/p2.png"));  // writes p2's output again, and is kept
    // Row 6 copies p5's 300×40 picture under p2's base name, so rows 2 and 6 both write p2.png
    // with different pictures.
    std::filesystem::copy_file(paths[5], paths.back());
    auto mark = test::solidSurface(25, 10, true, {255, 0, 0, 200});
    const std::string markPath = pictures.file("mark.png");
    ASSERT_TRUE(platform::savePicture(mark.get(), platform::RawFormat::Png, markPath));
    settings.format = engine::OutputFormat::Png;
    settings.rotationAngle = 30;
    settings.watermark.mode = engine::WatermarkMode::RandomOriginalSize;
    settings.watermark.imageFile = markPath;
    settings.watermark.randomCount = 4;
    image_list::addImageFiles(list(), paths);
    ASSERT_EQ(list().rowCount(), 7);

    // Output bytes keyed by worker count, then by file name, compared after both passes.
    std::map<int, std::map<std::string, std::vector<std::uint8_t>>> files;
    for (const int workers : {1, 2}) {
        SCOPED_TRACE(std::to_string(workers) + " workers");
        test::ScratchDir out;
        outputFolder()->setText(QString::fromStdString(out.path().string()));
        window->setRunWorkers(workers);
        int atOnce = 0;
        // Keeps the largest number of rows seen Converting at the same moment: one worker must
        // never exceed one, two must reach two.
        QObject::connect(&list().rows(), &QAbstractItemModel::dataChanged, window.get(), [&] {
            const auto now = statuses();
            atOnce = std::max(atOnce, int(std::count(now.begin(), now.end(), RowStatus::Converting)));
        });
        // The second pass finds every row already converted, row 3 Failed, so it is asked to redo
        // them; Yes converts all again.
        if (workers == 2) shell.answers.push_back(QMessageBox::Yes);  // convert all again
        start();
        std::vector<int> progress;
        QObject::connect(window->conversionRun(), &main_window::ConversionRun::progressChanged, window.get(),
                         [&](int done, int total) {
                             EXPECT_EQ(total, 7);
                             progress.push_back(done);
                         });
        ASSERT_TRUE(waitForRunEnd());
        // Without this, the first pass's lambda would still fire in the second pass while holding
        // a reference to a finished atOnce.
        QObject::disconnect(&list().rows(), &QAbstractItemModel::dataChanged, window.get(), nullptr);
        EXPECT_EQ(atOnce, workers);
        EXPECT_EQ(statuses(), (std::vector<RowStatus>{D, D, D, F, D, D, D}));
        // One step for each finished row, whichever finished first.
        EXPECT_EQ(progress, (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
        for (const auto& entry : std::filesystem::directory_iterator(out.path()))
            files[workers][entry.path().filename().string()] = *platform::readWholeFile(entry.path().string());
    }
    EXPECT_EQ(files[1].size(), 5u);  // every row but the broken one; p2 and other/p2 share a file
    // Same names and same bytes whether one or two workers ran.
    EXPECT_TRUE(files[1] == files[2]);
}

TEST_F(ConversionRunTest, StoppingWhileResettingLeavesTheRestAsTheyWere)
{
    addPictures(4);
    for (int row = 0; row < 4; ++row) list().setRowStatus(row, F);
    setFolder();
    // The redo-all reset checks for a stop before each row.
    auto fired = std::make_shared<bool>(false);
    // Fires when row 1 has just been reset to Pending; rows 0 and 1 are then Pending, rows 2 and 3
    // stay Failed and none is converted.
    QObject::connect(&list().rows(), &QAbstractItemModel::dataChanged, window.get(), [&, fired](const QModelIndex& i) {
        if (!*fired && i.row() == 1 && list().rowStatus(1) == P) {
            *fired = true;
            button("图形按钮_停止转换")->click();
        }
    });
    shell.answers.push_back(QMessageBox::Yes);
    start();
    ASSERT_TRUE(waitForRunEnd());
    EXPECT_EQ(statuses(), (std::vector<RowStatus>{P, P, F, F}));
}

TEST_F(ConversionRunTest, TheListStaysAsItIsDuringARun)
{
    addPictures(3);
    const std::string extra = picture("extra.png");
    setFolder();
    whenConverting(1, [&] {
        // Remove, add and a second start are all ignored mid-run: the list keeps three rows and no
        // message appears.
        button("图形按钮_列表删除")->click();
        image_list::addImageFiles(list(), {extra});
        button("图形按钮_开始转换")->click();  // a second start while running does nothing
    });
    start();
    ASSERT_TRUE(waitForRunEnd());
    EXPECT_EQ(list().rowCount(), 3);
    EXPECT_EQ(statuses(), (std::vector<RowStatus>{D, D, D}));
    EXPECT_TRUE(shell.messages.empty());
    // Once the run is over, remove works again.
    button("图形按钮_列表删除")->click();
    EXPECT_EQ(list().rowCount(), 0);
}

TEST_F(ConversionRunTest, TwoRowsWithOneBaseNameWriteOneOutput)
{
    // same.png and other/same.png share one base name, so both rows end Done and output holds a
    // single same.png.
    const std::string a = picture("same.png");
    std::filesystem::create_directory(pictures.path() / "other");
    const std::string b = pictures.file("other/same.png");
    std::filesystem::copy_file(a, b);
    image_list::addImageFiles(list(), {a, b});
    setFolder();
    start();
    ASSERT_TRUE(waitForRunEnd());
    EXPECT_EQ(statuses(), (std::vector<RowStatus>{D, D}));
    EXPECT_TRUE(std::filesystem::exists(output.file("same.png")));
}

TEST_F(ConversionRunTest, DestroyingTheWindowDuringARunWaitsForThePictureInHand)
{
    addPictures(6);
    setFolder();
    bool destroyed = false;
    whenConverting(2, [&] {
        // Deleting from inside the worker's call would pull the window from under it; the
        // next turn of the event loop is where a real close lands.
        QMetaObject::invokeMethod(
            qApp,
            [&] {
                window.reset();
                destroyed = true;
            },
            Qt::QueuedConnection);
    });
    start();
    // Waits for the queued destruction instead of the run end, since the window is gone.
    ASSERT_TRUE(QTest::qWaitFor([&] { return destroyed; }, 10000));
    // Row 2 was being converted when the window went, and its file exists once destruction
    // returns; p5 never started.
    EXPECT_TRUE(std::filesystem::exists(output.file("p2.png")));
    EXPECT_FALSE(std::filesystem::exists(output.file("p5.png")));
}

}  // namespace
