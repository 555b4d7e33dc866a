/*
 * Tests how command-line arguments become a list of files to open, and how a second start of the
 * program hands that list to the copy already running. The pure-function tests cover option
 * parsing, making paths absolute, expanding folders and the byte encoding of a request.
 * SecondStartTest then launches the real executable and checks what lands in this test's window
 * list. The last test checks that sending fails when nothing listens, and that a new listener
 * takes over a socket file left behind.
 */
#include "main_window/command_line.h"
#include "main_window/instance_channel.h"
#include "settings_store/user_folder.h"
#include "tests/main_window/main_window_fixture.h"

#include <QProcess>

#include <cstdio>
#include <filesystem>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace pixavo;
using main_window::CommandLine;
using main_window::OpenRequest;

namespace {

TEST(CommandLine, SeparatesOptionsFromPaths)
{
    // Each case pairs an argument list with the expected action; paths are compared only for Open,
    // and the error text only for Error.
    struct Case {
        std::vector<std::string> arguments;
        CommandLine::Action action;
        std::vector<std::string> paths;
    };
    // Together the cases require that help or version wins wherever it stands and drops the paths,
    // that one unknown option makes the whole line an error, that after "--" every argument is a
    // path (even another "--"), and that a lone "-" is a path.
    const Case cases[] = {
        {{}, CommandLine::Action::Open, {}},
        {{"a.jpg", "photos/", "b c.png"}, CommandLine::Action::Open, {"a.jpg", "photos/", "b c.png"}},
        {{"a.jpg", "--help"}, CommandLine::Action::Help, {}},
        {{"-h"}, CommandLine::Action::Help, {}},
        {{"--version", "a.jpg"}, CommandLine::Action::Version, {}},
        {{"a.jpg", "--bogus"}, CommandLine::Action::Error, {}},
        {{"--", "-h", "--version", "--"}, CommandLine::Action::Open, {"-h", "--version", "--"}},
        {{"-"}, CommandLine::Action::Open, {"-"}},
    };
    for (const Case& c : cases) {
        const CommandLine line = main_window::parseCommandLine(c.arguments);
        // The argument list is printed on failure so the failing case can be told apart.
        EXPECT_EQ(line.action, c.action) << testing::PrintToString(c.arguments);
        if (c.action == CommandLine::Action::Open) {
            EXPECT_EQ(line.paths, c.paths);
        }
        if (c.action == CommandLine::Action::Error) {
            // The error message has to name the option that was not understood.
            EXPECT_NE(line.error.find("--bogus"), std::string::npos);
        }
    }
}

TEST(CommandLine, MakesPathsAbsoluteWithoutResolvingThem)
{
    // An absolute path comes back unchanged, a relative one is joined with one slash even when the
    // base ends in a slash, ".." is kept as written, and a base of "/" gives "/a.jpg".
    EXPECT_EQ(main_window::absolutePath("/x/a.jpg", "/home/u"), "/x/a.jpg");
    EXPECT_EQ(main_window::absolutePath("a.jpg", "/home/u"), "/home/u/a.jpg");
    EXPECT_EQ(main_window::absolutePath("../p/a.jpg", "/home/u/"), "/home/u/../p/a.jpg");
    EXPECT_EQ(main_window::absolutePath("a.jpg", "/"), "/a.jpg");
}

// A folder gives the files it holds directly, in byte order; files stay where they were given.
TEST(CommandLine, FoldersGiveTheirFilesInNameOrder)
{
    // "A.jpg" is expected before "a.jpg" because in byte order uppercase comes first;
    // "nested/deep.png" is left out, and the missing file passes through in its given place.
    test::ScratchDir scratch;
    const std::string folder = scratch.file("photos");
    std::filesystem::create_directories(folder + "/nested");
    for (const char* name : {"b.png", "A.jpg", "a.jpg", "notes.txt", "nested/deep.png"})
        test::writeBytes(folder + "/" + name, "x");
    const std::string loose = scratch.file("loose.gif");
    EXPECT_EQ(main_window::pathsForOpening({loose, folder, scratch.file("missing.png")}),
              (std::vector<std::string>{loose, folder + "/A.jpg", folder + "/a.jpg", folder + "/b.png",
                                        folder + "/notes.txt", scratch.file("missing.png")}));
    // A folder named with a trailing slash still yields a single slash before each file name.
    EXPECT_EQ(main_window::pathsForOpening({folder + "/nested/"}), std::vector<std::string>{folder + "/nested/deep.png"});
}

TEST(InstanceChannel, RequestsKeepEveryByteAndMalformedOnesAreRefused)
{
    // A semicolon, bytes that are not valid UTF-8, a newline and an empty path must all survive
    // the round trip, together with the token.
    const OpenRequest request{{"/tmp/a;b.jpg", std::string("/tmp/\xff\xfe\n.png"), ""}, "token-1"};
    const QByteArray encoded = main_window::encodeOpenRequest(request);
    EXPECT_EQ(main_window::decodeOpenRequest(encoded), request);
    EXPECT_EQ(main_window::decodeOpenRequest(main_window::encodeOpenRequest({})), OpenRequest{});

    // Input one byte short, one byte too long, with its first four bytes replaced, or empty must
    // each be refused.
    EXPECT_FALSE(main_window::decodeOpenRequest(encoded.left(encoded.size() - 1)));
    EXPECT_FALSE(main_window::decodeOpenRequest(encoded + "x"));
    EXPECT_FALSE(main_window::decodeOpenRequest(QByteArray("PXV0") + encoded.mid(4)));
    EXPECT_FALSE(main_window::decodeOpenRequest({}));
}

// The running copy is this test's window; the second start is the real program.
class SecondStartTest : public test::MainWindowTest {
protected:
    // Runs `pixavo` with `arguments` from `workingFolder` until it ends; its exit code, or -1.
    int secondStart(const QStringList& arguments, const QString& workingFolder = {})
    {
        // The runtime folder is the user's private one, as the program expects.
        std::filesystem::permissions(runtime.path(), std::filesystem::perms::owner_all);
        QProcess process;
        process.setProgram(QStringLiteral(PIXAVO_EXE));
        process.setArguments(arguments);
        process.setWorkingDirectory(workingFolder);
        // ForwardedChannels sends the child's output into the test's own output.
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        process.start();
        // The running copy answers from this thread's event loop, so the wait must serve it.
        if (!QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 30000)) {
            // On timeout the child is killed and reaped so it does not outlive the test.
            process.kill();
            process.waitForFinished();
            return -1;
        }
        // A crash counts as -1 rather than reporting whatever exit code is left.
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    std::vector<std::string> rowPaths() const
    {
        std::vector<std::string> paths;
        // Reads column 5 of each row, in row order.
        for (int row = 0; row < list().rowCount(); ++row) paths.push_back(list().cellText(row, 5));
        return paths;
    }
};

TEST_F(SecondStartTest, FilesReachTheRunningCopyWhichComesToTheFront)
{
    // "first" is already listed before the second start, so passing it again must not add a second
    // row.
    const std::string first = picture("first.png");
    image_list::addImageFiles(list(), {first});
    const std::string relative = picture("relative.png");
    const std::string folder = pictures.file("album");
    std::filesystem::create_directory(folder);
    for (const char* name : {"2.png", "1.png"}) {
        auto surface = test::solidSurface(3, 3, false, {1, 2, 3, 255});
        ASSERT_TRUE(platform::savePicture(surface.get(), platform::RawFormat::Png, folder + "/" + name));
    }
    // Another window is made active first, so the final check shows that the second start brought
    // the main window to the front.
    auto* other = new QWidget;
    other->setAttribute(Qt::WA_DeleteOnClose);
    other->show();
    other->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(other));

    // "relative.png" is resolved against the working folder, and the album's pictures were written
    // as 2.png before 1.png.
    EXPECT_EQ(secondStart({QStringLiteral("relative.png"), QString::fromStdString(folder), QString::fromStdString(first)},
                          QString::fromStdString(pictures.path().string())),
              0);
    // Added as a drop would: the duplicate once, the folder's pictures in name order.
    EXPECT_TRUE(QTest::qWaitFor([&] { return list().rowCount() == 4; }, 5000));
    EXPECT_EQ(rowPaths(), (std::vector<std::string>{first, relative, folder + "/1.png", folder + "/2.png"}));
    EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
    other->close();
}

TEST_F(SecondStartTest, WithoutFilesItOnlyRaisesTheWindow)
{
    // Minimised first, so that the restore done by the second start can be observed.
    window->showMinimized();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->isMinimized(); }, 2000));
    EXPECT_EQ(secondStart({}), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window->isMinimized(); }, 5000));
    EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
    EXPECT_EQ(list().rowCount(), 0);
}

// No copy answers: the second start gives up instead of waiting for ever; a socket left behind
// by a copy that crashed is replaced by the next copy that listens.
TEST(InstanceChannel, AStaleChannelIsRefusedThenReplaced)
{
    test::ScratchDir runtime;
    const std::string folder = runtime.path().string() + "/";
    // A fresh folder has no channel, so the send gives up after its 200 ms limit.
    EXPECT_FALSE(main_window::sendOpenRequest(folder, OpenRequest{{"/a.png"}, ""}, 200));

    const std::string path = folder + main_window::kInstanceChannelName;
    // Binding without listening creates the socket file; closing leaves that file with nobody
    // behind it.
    const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // snprintf truncates the path to fit sun_path.
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(stale);  // the file stays, nobody listens
    ASSERT_TRUE(std::filesystem::exists(path));
    EXPECT_FALSE(main_window::sendOpenRequest(folder, OpenRequest{{"/a.png"}, ""}, 200));

    main_window::InstanceServer server;
    // Listening must succeed although the path is already taken by the stale file.
    EXPECT_TRUE(server.listen(folder));
    EXPECT_TRUE(server.listening());
}

}  // namespace
