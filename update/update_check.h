#pragma once
// The update check: asks the update server in the background whether a newer version exists and,
// when one does, downloads it, arranges the swap of the program file (self_replace.h), shows
// what is new and ends the program, which the swap then starts again.
//
// Polling: until the server gives an answer (a positive version), the check asks again after a
// pause that depends on how many attempts have failed so far: 5 s after each of the first 12
// failures (one minute of polling at the designed pace), then 10 s, 20 s, 40 s, 80 s, 160 s,
// 320 s, 640 s, 1280 s and 2560 s after failures 13 to 21, and once an hour from the 22nd on.
// Each pause comes on top of the request itself (at most 60 s).
//
// Download: the new program must have exactly the announced size (any non-empty size when the
// announced size is 0) and come with a 2xx status. Otherwise the check waits 5 s, measures the
// file again and downloads anew, at most 5 times in all; then it gives up until the next start,
// so the notice cannot keep the main window from closing for ever.

#include "update/update_info.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <sys/types.h>

namespace pixavo::update {

// This build's version: 1.0.0.
inline constexpr int kCurrentVersion = 1000;

// The update information file this build asks for (set with the CMake option PIXAVO_UPDATE_URL).
std::string updateInfoUrl();

// What the update check needs of the main window.
//
// The check calls these from its own thread. The main window implements each method by running
// it on the GUI thread and returning when it is done (window_common::callOnGuiThread; a direct call
// when already on the GUI thread), except
// destroyMainWindow, which is only queued. Once the main window is gone (it is being destroyed
// and the process is ending) every method does nothing and noticeCaption returns "".
// Texts are UTF-8.
class UpdateView {
public:
    virtual ~UpdateView() = default;

    // Hides the update notice label `透明标签_更新提示`. The label's visibility is the
    // update-in-progress state: while it is visible the main window's close query shows the
    // message box "请等待更新完毕" (title "正在更新", information icon, OK button) and refuses.
    virtual void hideNotice() = 0;

    // The label's current caption; its design-time caption is "发现新版，正在更新...".
    virtual std::string noticeCaption() = 0;

    // Sets the label's caption to `caption` and shows the label.
    virtual void showNotice(const std::string& caption) = 0;

    // Message box owned by the main window: text `text` exactly as given, title
    // "Pixavo图片转换", information icon (QMessageBox::Information), one OK button. Returns when
    // the user has closed it.
    virtual void showWhatsNew(const std::string& text) = 0;

    // Destroys the main window without its close query: no "请等待更新完毕" or
    // "请先停止转换后再关闭" refusal, no fade-out, even while a conversion run is in progress.
    // Its destroy path then runs as for an accepted close (appQuitting, waiting for the thumbnail
    // worker) and ends the process with exit code 0. Queue it on the GUI thread and return at
    // once: the check ends right after this call.
    virtual void destroyMainWindow() = 0;
};

struct UpdateCheckOptions {
    std::string infoUrl = updateInfoUrl();
    int currentVersion = kCurrentVersion;
    std::string executablePath;   // the program file to replace; empty = this program's own
    std::string temporaryFolder;  // private folder ending with "/"; empty = userFolder(Temporary)
    pid_t processId = 0;          // the process whose end the swap waits for; 0 = this one
    int requestTimeoutSeconds = 0;                            // per request; 0 = 60
    std::chrono::milliseconds pollInterval{5000};             // the pause after each early failure
    std::chrono::milliseconds maxPollInterval{3600 * 1000};   // the longest pause
    std::chrono::milliseconds sizeRecheckPause{5000};         // before measuring a download again
    int downloadAttempts = 5;
};

enum class UpdateOutcome {
    NothingToDo,  // no newer version, an unusable download address, or a program file this
                  // user cannot replace
    Updated,      // the swap was started and the main window destroyed
    GaveUp,       // no download of the announced size arrived
    Stopped,      // the stop flag was raised
    Failed,       // an unexpected error (out of memory)
};

// The pause before the next poll after `failures` failed polls (1 or more).
std::chrono::milliseconds pollDelay(int failures, std::chrono::milliseconds interval = std::chrono::milliseconds(5000),
                                    std::chrono::milliseconds maxInterval = std::chrono::milliseconds(3600 * 1000));

// The notice caption for an announced version: "<caption>  版本:<version text>".
std::string noticeCaption(const std::string& caption, int newVersion);

// Whether a download address may be used with an information file from `infoUrl`: an https
// information file only names https downloads, so the program is never taken from an
// unauthenticated channel.
bool downloadAllowed(const std::string& infoUrl, const std::string& downloadUrl);

// The whole check, run on the calling thread until there is an answer and, for a newer version,
// to the end of the update. `stop` is read between steps, during pauses and by every request,
// which it ends within about a second.
UpdateOutcome updateCheckThread(UpdateView& view, const UpdateCheckOptions& options, const std::atomic<bool>& stop);

// updateCheckThread on a detached thread of its own. The main window starts it once at creation
// and keeps it until the process ends; it never blocks the caller.
class BackgroundUpdateCheck {
public:
    BackgroundUpdateCheck(std::shared_ptr<UpdateView> view, UpdateCheckOptions options = {});
    // Raises the stop flag; does not wait.
    ~BackgroundUpdateCheck();
    BackgroundUpdateCheck(const BackgroundUpdateCheck&) = delete;
    BackgroundUpdateCheck& operator=(const BackgroundUpdateCheck&) = delete;

    // Asks the check to end soon; returns at once. At exit the main window calls this and then
    // waits, processing events, while running() is true (for at most a few seconds: a what's-new
    // message box may still be open), so that no request is in flight when the process ends.
    void requestStop();
    bool running() const;
    // How the check ended; meaningful once running() is false.
    UpdateOutcome outcome() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace pixavo::update
