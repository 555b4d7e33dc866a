// Files from outside the window: those named on the command line of this start, and those a
// later start hands over through the single-instance channel.
#include "main_window/command_line.h"
#include "main_window/main_window.h"

#include "image_list/add_images.h"

#include <QApplication>

namespace pixavo::main_window {

void MainWindow::openFiles(const std::vector<std::string>& paths)
{
    const std::vector<std::string> list = pathsForOpening(paths);
    if (!list.empty()) image_list::addImageFiles(*imageList_, list);
}

void MainWindow::bringToFront(const OpenRequest& request)
{
    // A Wayland compositor lets a program take the focus only with the token the launcher gave
    // the start the user made; Qt's Wayland support takes it from the environment when the
    // window asks for the focus.
    if (!request.activationToken.empty())
        qputenv("XDG_ACTIVATION_TOKEN", QByteArray::fromStdString(request.activationToken));
    if (isMinimized()) showNormal();
    show();
    raise();
    activateWindow();
    // Where the window system refuses the focus, the task bar entry asks for attention instead.
    if (!isActiveWindow()) QApplication::alert(this, 2000);
}

}  // namespace pixavo::main_window
