// pixavo: the desktop program.
#include "engine/conversion_settings.h"
#include "main_window/application_style.h"
#include "main_window/command_line.h"
#include "main_window/instance_channel.h"
#include "main_window/main_window.h"
#include "pixavo_version.h"
#include "settings_store/user_folder.h"
#include "update/http_client.h"
#include "window_common/qt_shell.h"

#include <QApplication>
#include <QScreen>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <unistd.h>

namespace {

std::string workingFolder()
{
    std::string folder(4096, '\0');
    while (::getcwd(folder.data(), folder.size()) == nullptr) {
        if (errno != ERANGE) return {};
        folder.resize(folder.size() * 2);
    }
    folder.resize(std::char_traits<char>::length(folder.c_str()));
    return folder;
}

}  // namespace

int main(int argc, char** argv)
{
    // Help and version need no display: answered before Qt looks for one.
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--") break;
        if (argument == "-h" || argument == "--help") {
            std::fputs(pixavo::main_window::commandLineUsage().c_str(), stdout);
            return 0;
        }
        if (argument == "--version") {
            std::printf("pixavo %s\n", pixavo::kVersionText);
            return 0;
        }
    }
    QApplication app(argc, argv);
    // QApplication has taken its own options out of argv; the rest are ours, as bytes.
    std::vector<std::string> arguments(argv + 1, argv + argc);
    const pixavo::main_window::CommandLine commandLine = pixavo::main_window::parseCommandLine(arguments);
    // Help and version were answered above; what is left is files or a mistake.
    if (commandLine.action == pixavo::main_window::CommandLine::Action::Error) {
        std::fprintf(stderr, "%s\n", commandLine.error.c_str());
        return 2;
    }
    // Relative to this start's folder, which the running copy does not share.
    std::vector<std::string> paths;
    const std::string here = workingFolder();
    for (const std::string& path : commandLine.paths) paths.push_back(pixavo::main_window::absolutePath(path, here));

    pixavo::main_window::setUpApplication(app);
    // A request made on the GUI thread keeps the windows alive while it waits.
    pixavo::update::setProcessPendingEvents([] { QCoreApplication::processEvents(); });

    // The process-wide records: the settings every run converts with (all zero until loaded)
    // and the desktop the windows talk to.
    pixavo::engine::ConversionSettings settings{};
    pixavo::window_common::QtShell shell;

    pixavo::main_window::MainWindow window(shell, settings);
    if (!window.onMainWindowCreated()) {
        // Another copy runs: it takes the files, or just comes to the front.
        const pixavo::main_window::OpenRequest request{paths, qEnvironmentVariable("XDG_ACTIVATION_TOKEN").toStdString()};
        if (pixavo::main_window::sendOpenRequest(
                pixavo::settings_store::userFolder(pixavo::settings_store::FolderKind::Temporary), request))
            return 0;
        if (paths.empty()) return 0;
        std::fputs("pixavo: the running copy of Pixavo did not take the files\n", stderr);
        return 1;
    }
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        window.move(screen->availableGeometry().center() - window.rect().center());
    window.show();
    // After the window is up, as if the files had been dropped on it.
    if (!paths.empty()) QTimer::singleShot(0, &window, [&window, paths] { window.openFiles(paths); });
    return QApplication::exec();
}
