// The main of the widget test suites: a QApplication on the offscreen platform (unless the test
// run chose another), in a scratch world: HOME, the configuration and runtime folders point into
// a fresh folder and the session bus address leads nowhere, so no test touches the user's files,
// talks to their desktop, or needs a display.
#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>

namespace {

QtMessageHandler gDefaultHandler = nullptr;

// The offscreen platform says so each time a window asks for what it cannot do (opacity, size
// hints); the tests know.
void quietOffscreenNotes(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type == QtWarningMsg && text.startsWith(QLatin1String("This plugin does not support"))) return;
    gDefaultHandler(type, context, text);
}

}  // namespace

int main(int argc, char** argv)
{
    std::string pattern = (std::filesystem::temp_directory_path() / "pixavo-gui-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return 2;
    const std::filesystem::path scratch(pattern);
    for (const char* folder : {"home", "config", "runtime"}) std::filesystem::create_directory(scratch / folder);
    ::chmod((scratch / "runtime").c_str(), 0700);
    ::setenv("HOME", (scratch / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (scratch / "config").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (scratch / "runtime").c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (scratch / "no-bus").string()).c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // No test asks the real update server; the update tests name their own.
    ::setenv("PIXAVO_UPDATE_URL", "", 1);

    int result = 1;
    {
        gDefaultHandler = qInstallMessageHandler(quietOffscreenNotes);
        QApplication app(argc, argv);
        testing::InitGoogleTest(&argc, argv);
        result = RUN_ALL_TESTS();
    }
    std::error_code error;
    std::filesystem::remove_all(scratch, error);
    return result;
}
