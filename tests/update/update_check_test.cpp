/*
 * Runs the update check end to end against a local TestHttpServer, a scratch program folder and a
 * sleeping child that stands for the running program, with RecordingView capturing what the check
 * tells the user. The UpdateCheck fixture writes an old shell-script program, points
 * UpdateCheckOptions at the server and shortens the pauses. publish() encodes an UpdateInfo into
 * the served information file. Tests call updateCheckThread directly or through
 * BackgroundUpdateCheck, then check the outcome, the sequence of view events, the requests each
 * route received and what was left on disk. Other tests cover the polling, caption and
 * download-address rules and the detached start used for self-replacement.
 */
#include "tests/support/test_http_server.h"
#include "tests/support/test_support.h"
#include "tests/update/recording_view.h"
#include "update/gbk_text.h"
#include "update/http_client.h"
#include "update/self_replace.h"
#include "update/update_check.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Handed to posix_spawn so the sleep process gets this process's environment.
extern char** environ;

using namespace pixavo;
using namespace std::chrono_literals;
using test::RecordingView;
using test::TestHttpServer;
using update::UpdateOutcome;
namespace fs = std::filesystem;

namespace {

constexpr char kInfoPath[] = "/server/pixavo/info.txt";
constexpr char kDownloadPath[] = "/download/pixavo";
constexpr char kDesignCaption[] = "发现新版，正在更新...";
// A script that only exits; the swap shows as the file no longer holding these bytes.
const std::string kOldProgram = "#!/bin/sh\nexit 0\n";
// The new program leaves a note beside itself, naming the path it was started as.
const std::string kNewProgram = "#!/bin/sh\nprintf '%s' \"$0\" > \"$0.started\"\n";

// Reads the file as raw bytes; a file that cannot be opened yields an empty string, because the
// stream gives no characters.
std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A process that stands in for the running program until end() (or the test's end).
class StandIn {
public:
    StandIn()
    {
        // posix_spawn takes non-const char* arguments, hence the writable arrays. 120 seconds
        // outlasts a test, and end() cuts it short.
        char sleepPath[] = "/bin/sleep";
        char seconds[] = "120";
        char* argv[] = {sleepPath, seconds, nullptr};
        EXPECT_EQ(posix_spawn(&pid_, sleepPath, nullptr, nullptr, argv, environ), 0);
    }
    ~StandIn() { end(); }
    pid_t pid() const { return pid_; }
    // Ends it and reaps it, so that its id no longer names a process.
    void end()
    {
        // Zero after an earlier end(), so the destructor's call then does nothing.
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = 0;
    }

private:
    pid_t pid_ = 0;
};

class UpdateCheck : public ::testing::Test {
protected:
    UpdateCheck()
    {
        // Blanks and quotes in the path: it must reach the script as one argument.
        programFolder = dir.path() / "stand in 'program' $HOME";
        temporaryFolder = dir.path() / "tmp";
        fs::create_directories(programFolder);
        fs::create_directories(temporaryFolder);
        // Mode 0700: only the owner may use the folder where the download and the script are
        // written.
        fs::permissions(temporaryFolder, fs::perms::owner_all, fs::perm_options::replace);
        program = programFolder / "pixavo";
        test::writeBytes(program.string(), kOldProgram);
        // 0755 so the program can run, and so expectSwapped can check that the new file keeps the
        // same mode.
        fs::permissions(program, fs::perms(0755), fs::perm_options::replace);

        options.infoUrl = server.url(kInfoPath);
        options.executablePath = program.string();
        options.temporaryFolder = temporaryFolder.string() + "/";
        // The check must wait for this process to end before replacing the program.
        options.processId = standIn.pid();
        options.requestTimeoutSeconds = 10;
        // Short pauses keep retries fast; three attempts is the request count
        // GivesUpWhenNoUsableDownloadArrives expects.
        options.pollInterval = 20ms;
        options.sizeRecheckPause = 20ms;
        options.downloadAttempts = 3;
    }

    void publish(const update::UpdateInfo& info, const std::string& suffix = {})
    {
        // Served as one envelope with a fixed pad; suffix appends raw bytes after it.
        server.route(kInfoPath, {TestHttpServer::ok(
                                    update::encodeUpdateInfo(update::formatUpdateInfo(info), update::kUpdateInfoKey,
                                                             {0x5A, 0x01, 0xC3, 0x7E}) +
                                    suffix)});
    }

    // Runs the check on the calling thread and returns when it ends.
    UpdateOutcome run() { return update::updateCheckThread(view, options, stop); }

    std::vector<std::string> temporaryFiles() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(temporaryFolder)) names.push_back(entry.path().filename());
        return names;
    }

    // Waits for the swap to finish: the new program started, the download and the script gone.
    void expectSwapped()
    {
        // kNewProgram writes its own $0 into this file when it runs.
        const fs::path started = program.string() + ".started";
        ASSERT_TRUE(test::waitFor([&] { return fs::exists(started); }, 20s)) << "the new program never started";
        // The folder name holds blanks, quotes and $HOME, so word splitting or expansion on the
        // way to the script would show up here as a different $0.
        EXPECT_EQ(readFile(started), program.string()) << "started at the old program's exact path";
        EXPECT_EQ(readFile(program), kNewProgram);
        EXPECT_EQ(fs::status(program).permissions(), fs::perms(0755));
        EXPECT_TRUE(test::waitFor([&] { return temporaryFiles().empty(); }, 5s)) << "download or script left behind";
        // Only the program and its note may remain beside it: no backup or partial copy.
        for (const auto& entry : fs::directory_iterator(programFolder))
            EXPECT_TRUE(entry.path() == program || entry.path() == started) << entry.path();
    }

    void expectUntouched()
    {
        EXPECT_EQ(readFile(program), kOldProgram);
        EXPECT_TRUE(temporaryFiles().empty());
    }

    test::ScratchDir dir;
    fs::path programFolder, temporaryFolder, program;
    TestHttpServer server;
    StandIn standIn;
    RecordingView view;
    update::UpdateCheckOptions options;
    // Stays false, so direct runs end only through their own outcome.
    std::atomic<bool> stop{false};
};

}  // namespace

TEST_F(UpdateCheck, ANewerVersionReplacesTheProgramAndStartsIt)
{
    const std::string whatsNew = "新版本：更快，更稳";
    // The information file carries the what's-new text in GBK, while the view gets it back as
    // UTF-8 (the expected event uses whatsNew unchanged). The size matches the new program, so one
    // download is enough.
    publish({1001, std::int64_t(kNewProgram.size()), server.url(kDownloadPath), *update::utf8ToGbk(whatsNew)});
    server.route(kDownloadPath, {TestHttpServer::ok(kNewProgram)});
    std::string programAtDestroy, scriptAtDestroy;
    view.onDestroy = [&] {
        // Time enough for a swap that did not wait to show itself.
        std::this_thread::sleep_for(500ms);
        programAtDestroy = readFile(program);
        scriptAtDestroy = readFile(temporaryFolder / "Update_tarn.sh");
        standIn.end();
    };

    EXPECT_EQ(run(), UpdateOutcome::Updated);
    // Hidden, shown with the caption and version text 1.001, hidden again before the what's-new
    // text, then the window destroyed.
    EXPECT_EQ(view.events(), (std::vector<std::string>{"hide", "show 发现新版，正在更新...  版本:1.001", "hide",
                                                       "whats-new " + whatsNew, "destroy"}));
    EXPECT_EQ(programAtDestroy, kOldProgram) << "the swap must wait for the old process to end";
    // The script is the fixed kUpdateScript text, so the paths have to reach it as arguments
    // rather than being written into it.
    EXPECT_EQ(scriptAtDestroy, update::kUpdateScript) << "nothing is written into the script";
    EXPECT_EQ(server.requestsFor(kInfoPath).size(), 1u);
    EXPECT_EQ(server.requestsFor(kDownloadPath).size(), 1u);
    expectSwapped();
}

TEST_F(UpdateCheck, NothingHappensWithoutANewerVersionAndAUsableAddress)
{
    struct Case {
        int version;
        std::string url;
        const char* what;
    };
    // The equal case shows the running version is 1000. A 1001 with an unusable address is turned
    // away before any download.
    const Case cases[] = {
        {1000, server.url(kDownloadPath), "equal version"},
        {999, server.url(kDownloadPath), "older version"},
        {1001, "http:/", "download address of 6 bytes"},
        {1001, "", "no download address"},
    };
    server.route(kDownloadPath, {TestHttpServer::ok(kNewProgram)});
    for (const Case& c : cases) {
        // A fresh view per case, so each sequence holds only that run's events.
        RecordingView quiet;
        // No case gets as far as a download, so size 0 and the text x play no part.
        publish({c.version, 0, c.url, "x"});
        EXPECT_EQ(update::updateCheckThread(quiet, options, stop), UpdateOutcome::NothingToDo) << c.what;
        EXPECT_EQ(quiet.events(), std::vector<std::string>{"hide"}) << c.what;
    }
    // Across the four cases no download was requested.
    EXPECT_TRUE(server.requestsFor(kDownloadPath).empty());
    expectUntouched();
}

TEST_F(UpdateCheck, NothingHappensWhenTheProgramCannotBeReplaced)
{
    publish({1001, 0, server.url(kDownloadPath), "x"});
    server.route(kDownloadPath, {TestHttpServer::ok(kNewProgram)});
    // A folder that does not exist, so there is nothing to replace.
    options.executablePath = (dir.path() / "no such folder" / "pixavo").string();
    EXPECT_EQ(run(), UpdateOutcome::NothingToDo);
    // root ignores permission bits, so the read-only case runs only for other users.
    if (::geteuid() != 0) {
        // Neither the folder nor the file writable, as for a system-wide installation.
        options.executablePath = program.string();
        fs::permissions(program, fs::perms(0555), fs::perm_options::replace);
        fs::permissions(programFolder, fs::perms(0555), fs::perm_options::replace);
        EXPECT_EQ(run(), UpdateOutcome::NothingToDo);
        // Restored so the scratch folder can be removed afterwards.
        fs::permissions(programFolder, fs::perms(0755), fs::perm_options::replace);
    }
    EXPECT_TRUE(server.requestsFor(kDownloadPath).empty());
    // One hide per run: two runs for other users, one for root.
    EXPECT_EQ(view.events(), std::vector<std::string>(::geteuid() != 0 ? 2 : 1, "hide"));
    EXPECT_TRUE(temporaryFiles().empty());
}

TEST_F(UpdateCheck, AWrongSizeDownloadsAgain)
{
    publish({1001, std::int64_t(kNewProgram.size()), server.url(kDownloadPath), ""});
    // Replies come in order: a truncated script whose size differs from the declared one, then the
    // full program.
    server.route(kDownloadPath, {TestHttpServer::ok("#!/bin/sh\n"), TestHttpServer::ok(kNewProgram)});
    view.onDestroy = [&] { standIn.end(); };

    EXPECT_EQ(run(), UpdateOutcome::Updated);
    EXPECT_EQ(server.requestsFor(kDownloadPath).size(), 2u);
    // No what's-new text, no message box.
    EXPECT_EQ(view.events(), (std::vector<std::string>{"hide", "show 发现新版，正在更新...  版本:1.001", "hide",
                                                       "destroy"}));
    expectSwapped();
}

TEST_F(UpdateCheck, GivesUpWhenNoUsableDownloadArrives)
{
    struct Case {
        std::int64_t size;
        TestHttpServer::Reply reply;
        const char* what;
    };
    // With a declared size of 0, an error status and an empty body are still refused.
    const Case cases[] = {
        {std::int64_t(kNewProgram.size()), TestHttpServer::ok("#!/bin/sh\n"), "always the wrong size"},
        {0, TestHttpServer::status(404, "Not Found", {}, "no such file"), "an error page"},
        {0, TestHttpServer::ok(""), "an empty file"},
    };
    for (const Case& c : cases) {
        // A server per case keeps the request counts apart.
        TestHttpServer local;
        local.route("/p", {c.reply});
        RecordingView gaveUp;
        // Version 1100 appears in the caption as 1.1.
        publish({1100, c.size, local.url("/p"), "x"});
        EXPECT_EQ(update::updateCheckThread(gaveUp, options, stop), UpdateOutcome::GaveUp) << c.what;
        // Three requests, one per options.downloadAttempts.
        EXPECT_EQ(local.requests().size(), 3u) << c.what;
        // The notice is hidden again, so the main window can be closed.
        EXPECT_EQ(gaveUp.events(), (std::vector<std::string>{"hide", "show 发现新版，正在更新...  版本:1.1", "hide"}))
            << c.what;
        expectUntouched();
    }
}

TEST_F(UpdateCheck, NoAnswerIsAskedForAgain)
{
    const std::string envelope =
        update::encodeUpdateInfo(update::formatUpdateInfo({1000, 0, server.url(kDownloadPath), ""}),
                                 update::kUpdateInfoKey, {1, 2, 3, 4});
    // Four replies in turn. A trailing CR LF makes the decoder report 2, and a trailing LF makes
    // the length odd (1). The third is a server error, and only the fourth decodes. Each failure
    // leads to another request for the information file.
    server.route(kInfoPath, {TestHttpServer::ok(envelope + "\r\n"), TestHttpServer::ok(envelope + "\n"),
                             TestHttpServer::status(500, "Internal Server Error"), TestHttpServer::ok(envelope)});
    EXPECT_EQ(run(), UpdateOutcome::NothingToDo);
    EXPECT_EQ(server.requestsFor(kInfoPath).size(), 4u);
}

TEST_F(UpdateCheck, InTheBackgroundItCanBeStoppedWhileARequestHangs)
{
    // The server never answers, and with a 60-second timeout only requestStop can end the wait
    // within the 3 seconds allowed.
    server.route(kInfoPath, {TestHttpServer::silence()});
    options.requestTimeoutSeconds = 60;
    auto shared = std::make_shared<RecordingView>();
    update::BackgroundUpdateCheck check(shared, options);
    // Stops only once the request is in flight.
    ASSERT_TRUE(test::waitFor([&] { return !server.requests().empty(); }, 5s));
    EXPECT_TRUE(check.running());
    const auto start = std::chrono::steady_clock::now();
    check.requestStop();
    ASSERT_TRUE(test::waitFor([&] { return !check.running(); }, 5s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    EXPECT_EQ(check.outcome(), UpdateOutcome::Stopped);
    EXPECT_EQ(shared->events(), std::vector<std::string>{"hide"});
    // No HTTP worker may still run once the check has stopped.
    EXPECT_EQ(update::runningHttpWorkers(), 0);
}

TEST_F(UpdateCheck, InTheBackgroundItReportsHowItEnded)
{
    // Version 1000 is not newer, so the background thread ends by itself.
    publish({1000, 0, server.url(kDownloadPath), ""});
    auto shared = std::make_shared<RecordingView>();
    update::BackgroundUpdateCheck check(shared, options);
    ASSERT_TRUE(test::waitFor([&] { return !check.running(); }, 10s));
    EXPECT_EQ(check.outcome(), UpdateOutcome::NothingToDo);
}

TEST(UpdatePolicy, PollingSlowsDownAfterAMinuteOfFailures)
{
    using std::chrono::milliseconds;
    // Twelve failures at 5 s make the minute. From the 13th the delay doubles: 13 gives 10 s, 20
    // gives 5 s × 2^8 = 1280 s. At 22 the doubling would reach 5120 s, which is capped at 3600 s.
    const std::pair<int, milliseconds> cases[] = {
        {1, 5s},      {12, 5s},     {13, 10s},    {14, 20s},    {20, 1280s},
        {21, 2560s},  {22, 3600s},  {100, 3600s}, {1000000, 3600s},
    };
    for (auto [failures, delay] : cases) EXPECT_EQ(update::pollDelay(failures), delay) << failures;
}

TEST(UpdatePolicy, NoticeCaption)
{
    // Two spaces and a version label follow the design caption; the version drops trailing zeros,
    // so 1100 gives 1.1 and 2000 gives 2.
    EXPECT_EQ(update::noticeCaption(kDesignCaption, 1100), "发现新版，正在更新...  版本:1.1");
    EXPECT_EQ(update::noticeCaption(kDesignCaption, 2000), "发现新版，正在更新...  版本:2");
}

TEST(UpdatePolicy, AnHttpsInformationFileOnlyNamesHttpsDownloads)
{
    EXPECT_TRUE(update::downloadAllowed("https://u/info.txt", "https://d/p"));
    EXPECT_FALSE(update::downloadAllowed("https://u/info.txt", "http://d/p"));
    EXPECT_FALSE(update::downloadAllowed("https://u/info.txt", "HTTPS://d/p")) << "the client would take it as http";
    EXPECT_TRUE(update::downloadAllowed("http://u/info.txt", "http://d/p"));
    // The built-in address is https, so only https downloads can follow from it.
    EXPECT_TRUE(update::updateInfoUrl().starts_with("https://"));
}

TEST(SelfReplace, StartsDetachedInANewSessionWithNothingInherited)
{
    test::ScratchDir dir;
    const std::string report = dir.file("report");
    // A descriptor without close-on-exec, as a careless library might leave one.
    const int leaked = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked, 0);
    // A descriptor made by dup2 has no close-on-exec flag, so 57 survives exec unless
    // startDetached closes it.
    ASSERT_EQ(::dup2(leaked, 57), 57);
    // Field 6 of /proc/$$/stat is the session id. Writing to a .part file and renaming it means
    // the test never reads a half-written report.
    const std::string script =
        "open=closed; [ -e /proc/$$/fd/57 ] && open=open; "
        "echo \"$(cut -d' ' -f6 /proc/$$/stat) $open $(readlink /proc/$$/fd/0) $1\" > \"$2.part\" && "
        "mv \"$2.part\" \"$2\"";
    // For sh -c the word after the script becomes $0. The argument with quotes and $x must arrive
    // untouched as $1, and the report path as $2.
    EXPECT_TRUE(update::startDetached({"/bin/sh", "-c", script, "sh", "one 'argument' $x", report}));
    ::close(57);
    ::close(leaked);
    ASSERT_TRUE(test::waitFor([&] { return fs::exists(report); }, 10s));
    std::istringstream fields(readFile(report));
    pid_t session = 0;
    std::string open, input, rest;
    fields >> session >> open >> input;
    std::getline(fields >> std::ws, rest);
    // A session other than the test's shows the child was detached. Its standard input is
    // /dev/null.
    EXPECT_NE(session, ::getsid(0));
    EXPECT_EQ(open, "closed");
    EXPECT_EQ(input, "/dev/null");
    EXPECT_EQ(rest, "one 'argument' $x");

    // A program that cannot start, and an empty argument list, are both reported as false.
    EXPECT_FALSE(update::startDetached({"/nonexistent/program"}));
    EXPECT_FALSE(update::startDetached({}));
}

TEST(SelfReplace, OwnExecutablePath)
{
    const std::string path = update::ownExecutablePath();
    // equivalent compares the file itself, not the spelling of the path.
    EXPECT_TRUE(path.ends_with("/update_tests")) << path;
    EXPECT_TRUE(fs::equivalent(path, "/proc/self/exe"));
}
