#pragma once
// The main window's side of the update check: the notice label, the what's-new message box and
// the destroy path, each carried out on the GUI thread for the check's own thread.

#include "update/update_check.h"

#include <QPointer>

#include <atomic>
#include <memory>

namespace pixavo::main_window {

class MainWindow;

class WindowUpdateView final : public update::UpdateView, public std::enable_shared_from_this<WindowUpdateView> {
public:
    explicit WindowUpdateView(MainWindow& window);

    // From here on every call does nothing: the window is going away. GUI thread only.
    void detach();

    void hideNotice() override;
    std::string noticeCaption() override;
    void showNotice(const std::string& caption) override;
    void showWhatsNew(const std::string& text) override;
    void destroyMainWindow() override;

private:
    // Read on the check's thread before it queues a call, so that nothing is queued once the
    // window has started going away; the queued call itself checks the window again.
    std::atomic<bool> detached_{false};
    QPointer<MainWindow> window_;  // dereferenced on the GUI thread only
};

}  // namespace pixavo::main_window
