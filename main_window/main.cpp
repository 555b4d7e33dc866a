// pixavo: the desktop program.
#include "engine/conversion_settings.h"
#include "main_window/application_style.h"
#include "main_window/main_window.h"
#include "update/http_client.h"
#include "window_common/qt_shell.h"

#include <QApplication>
#include <QScreen>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    pixavo::main_window::setUpApplication(app);
    // A request made on the GUI thread keeps the windows alive while it waits.
    pixavo::update::setProcessPendingEvents([] { QCoreApplication::processEvents(); });

    // The process-wide records: the settings every run converts with (all zero until loaded)
    // and the desktop the windows talk to.
    pixavo::engine::ConversionSettings settings{};
    pixavo::window_common::QtShell shell;

    pixavo::main_window::MainWindow window(shell, settings);
    if (!window.onMainWindowCreated()) return 0;  // another copy runs
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        window.move(screen->availableGeometry().center() - window.rect().center());
    window.show();
    return QApplication::exec();
}
