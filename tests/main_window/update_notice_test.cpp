// The main window's part in an online update: the notice and the close guard it sets, the
// what's-new box, and the window going away for the new program, against a local server.
#include "tests/main_window/main_window_fixture.h"
#include "tests/support/test_http_server.h"
#include "update/gbk_text.h"
#include "update/update_info.h"

#include <QLabel>

#include <filesystem>
#include <fstream>
#include <sys/wait.h>

namespace pixavo::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr char kInfoPath[] = "/server/pixavo/info.txt";
constexpr char kDownloadPath[] = "/download/pixavo";
const std::string kNewProgram = "#!/bin/sh\nprintf started > \"$0.started\"\n";

std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The id of a process that has already ended, so the swap need not wait for anyone.
pid_t endedProcess()
{
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

class UpdateNoticeTest : public MainWindowTest {
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        // The fixture's window asks no server; this test's window asks the local one.
        window.reset();
        fs::create_directories(folder.path() / "tmp");
        fs::permissions(folder.path() / "tmp", fs::perms::owner_all, fs::perm_options::replace);
        program = folder.path() / "pixavo";
        writeBytes(program.string(), "#!/bin/sh\nexit 0\n");
        fs::permissions(program, fs::perms(0755), fs::perm_options::replace);
        options.infoUrl = server.url(kInfoPath);
        options.executablePath = program.string();
        options.temporaryFolder = (folder.path() / "tmp").string() + "/";
        options.processId = endedProcess();
        options.requestTimeoutSeconds = 10;
        options.pollInterval = 20ms;
    }

    void publish(int version, std::int64_t size, const std::string& whatsNew)
    {
        // The file carries its texts in GBK.
        const update::UpdateInfo info{version, size, server.url(kDownloadPath), update::utf8ToGbk(whatsNew).value()};
        server.route(kInfoPath, {TestHttpServer::ok(update::encodeUpdateInfo(
                                    update::formatUpdateInfo(info), update::kUpdateInfoKey, {1, 2, 3, 4}))});
    }

    void start()
    {
        window = std::make_unique<main_window::MainWindow>(shell, settings);
        window->setUpdateCheck(options);
        ASSERT_TRUE(window->onMainWindowCreated());
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    QLabel& notice() { return window->updateNotice(); }

    ScratchDir folder;
    fs::path program;
    TestHttpServer server;
    update::UpdateCheckOptions options;
};

TEST_F(UpdateNoticeTest, WhileTheDownloadIsWrongTheNoticeShowsAndClosingIsRefused)
{
    publish(1001, 1000, "");
    server.route(kDownloadPath, {TestHttpServer::ok("too short")});
    options.sizeRecheckPause = 60s;  // stays in the retry pause until the window goes
    start();

    ASSERT_TRUE(QTest::qWaitFor([&] { return notice().isVisible(); }, 10000));
    EXPECT_EQ(notice().text(), QStringLiteral("发现新版，正在更新...  版本:1.001"));
    window->close();
    EXPECT_TRUE(window->isVisible());
    ASSERT_FALSE(shell.messages.empty());
    EXPECT_EQ(shell.messages.back().title, QStringLiteral("正在更新"));
    EXPECT_EQ(shell.messages.back().text, QStringLiteral("请等待更新完毕"));

    // Going away stops the check in its pause; the program file is left as it was.
    const update::BackgroundUpdateCheck* check = window->updateCheck();
    ASSERT_NE(check, nullptr);
    EXPECT_TRUE(check->running());
    window->destroyMainWindow();
    EXPECT_FALSE(window->updateCheck()->running());
    EXPECT_EQ(readFile(program), "#!/bin/sh\nexit 0\n");
}

TEST_F(UpdateNoticeTest, ANewerVersionShowsWhatIsNewThenReplacesTheProgramAndEndsTheWindow)
{
    publish(1100, static_cast<std::int64_t>(kNewProgram.size()), "修正了若干问题");
    server.route(kDownloadPath, {TestHttpServer::ok(kNewProgram)});
    start();
    // The what's-new box comes while the window still stands, with the notice hidden again.
    bool noticeHiddenAtBox = false;
    shell.onMessage = [&](const FakeShell::Message&) { noticeHiddenAtBox = notice().isHidden(); };

    ASSERT_TRUE(QTest::qWaitFor([&] { return window->isHidden(); }, 15000));
    ASSERT_EQ(shell.messages.size(), 1u);
    EXPECT_EQ(shell.messages[0].title, QStringLiteral("Pixavo图片转换"));
    EXPECT_EQ(shell.messages[0].text, QStringLiteral("修正了若干问题"));
    EXPECT_EQ(shell.messages[0].icon, QMessageBox::Information);
    EXPECT_TRUE(noticeHiddenAtBox);

    // The swap puts the new program at the old path and starts it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return fs::exists(program.string() + ".started"); }, 15000));
    EXPECT_EQ(readFile(program), kNewProgram);
}

TEST_F(UpdateNoticeTest, AnEqualVersionChangesNothing)
{
    publish(1000, static_cast<std::int64_t>(kNewProgram.size()), "不应出现");
    server.route(kDownloadPath, {TestHttpServer::ok(kNewProgram)});
    start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->updateCheck()->running(); }, 10000));
    EXPECT_EQ(window->updateCheck()->outcome(), update::UpdateOutcome::NothingToDo);
    EXPECT_TRUE(notice().isHidden());
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(shell.messages.empty());
    EXPECT_TRUE(server.requestsFor(kDownloadPath).empty());
}

}  // namespace
}  // namespace pixavo::test
