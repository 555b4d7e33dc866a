#include "main_window/update_view.h"

#include "main_window/main_window.h"
#include "window_common/gui_thread.h"

#include <QCoreApplication>
#include <QLabel>
#include <QMessageBox>

namespace pixavo::main_window {

namespace {

// The application object outlives the window, so a call queued on it is always delivered while
// the GUI thread processes events.
QObject* guiContext()
{
    return QCoreApplication::instance();
}

}  // namespace

WindowUpdateView::WindowUpdateView(MainWindow& window) : window_(&window) {}

void WindowUpdateView::detach()
{
    detached_.store(true);
    window_.clear();
}

void WindowUpdateView::hideNotice()
{
    if (detached_.load() || !guiContext()) return;
    window_common::callOnGuiThread(guiContext(), [this] {
        if (window_ && !detached_.load()) window_->updateNotice().hide();
    });
}

std::string WindowUpdateView::noticeCaption()
{
    if (detached_.load() || !guiContext()) return {};
    return window_common::callOnGuiThread(guiContext(), [this]() -> std::string {
        if (!window_ || detached_.load()) return {};
        return window_->updateNotice().text().toStdString();
    });
}

void WindowUpdateView::showNotice(const std::string& caption)
{
    if (detached_.load() || !guiContext()) return;
    window_common::callOnGuiThread(guiContext(), [this, &caption] {
        if (!window_ || detached_.load()) return;
        QLabel& notice = window_->updateNotice();
        notice.setText(QString::fromStdString(caption));
        notice.show();
    });
}

void WindowUpdateView::showWhatsNew(const std::string& text)
{
    if (detached_.load() || !guiContext()) return;
    window_common::callOnGuiThread(guiContext(), [this, &text] {
        if (!window_ || detached_.load()) return;
        window_->shell().messageBox(window_, QMessageBox::Information, QStringLiteral("Pixavo图片转换"),
                                    QString::fromStdString(text), QMessageBox::Ok);
    });
}

void WindowUpdateView::destroyMainWindow()
{
    if (detached_.load() || !guiContext()) return;
    // Queued, not waited for: the check ends right after this call, and the destroy path waits
    // for the check to end.
    window_common::postToGuiThread(guiContext(), [self = shared_from_this()] {
        if (self->window_ && !self->detached_.load()) self->window_->destroyMainWindow();
    });
}

}  // namespace pixavo::main_window
