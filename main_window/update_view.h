#pragma once
// The main window's side of the update check: the notice label, the what's-new message box, the
// question whether a run is under way and the destroy path, each carried out on the GUI thread
// for the check's own thread.

#include "update/update_check.h"

#include <QPointer>

#include <atomic>
#include <memory>

namespace pixavo::main_window {

class MainWindow;

// Dynamic property of the notice label: true while it only announces a version that will not be
// installed here, which does not keep the window from closing.
inline constexpr char kAnnouncementOnly[] = "announcementOnly";

class WindowUpdateView final : public update::UpdateView, public std::enable_shared_from_this<WindowUpdateView> {
public:
    explicit WindowUpdateView(MainWindow& window);

    // From here on every call does nothing: the window is going away. GUI thread only.
    void detach();

    void hideNotice() override;
    std::string noticeCaption() override;
    void showNotice(const std::string& caption) override;
    void announceNewVersion(const std::string& caption) override;
    bool runUnderWay() override;
    void showWhatsNew(const std::string& text) override;
    // A run started in the moment since the check last looked still ends first: the window goes
    // once MainWindow::conversionRunFinished has come.
    void destroyMainWindow() override;

private:
    // GUI thread: destroys the window now, or after the run under way.
    static void destroyWhenNoRun(const std::shared_ptr<WindowUpdateView>& self);

    // Read on the check's thread before it queues a call, so that nothing is queued once the
    // window has started going away; the queued call itself checks the window again.
    std::atomic<bool> detached_{false};
    QPointer<MainWindow> window_;  // dereferenced on the GUI thread only
};

}  // namespace pixavo::main_window
