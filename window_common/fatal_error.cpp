/*
 * Shows a fatal-error message box for std::terminate and Qt fatal messages.
 * installFatalErrorReport stores the shell and installs both handlers once. reportFatalError then
 * shows the box directly on the GUI thread, or from a worker posts it there and waits, giving up
 * after five seconds if the GUI thread never starts it.
 */
#include "window_common/fatal_error.h"

#include "window_common/gui_thread.h"
#include "window_common/shell_actions.h"

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>

namespace pixavo::window_common {

namespace {

constexpr std::chrono::seconds kGuiPickUpTimeout{5};

// Atomics because the handlers may run on any thread; gShell is replaced on each install, while
// the previous handler is stored only once.
std::atomic<Shell*> gShell{nullptr};
std::atomic<QtMessageHandler> gPreviousMessageHandler{nullptr};

[[noreturn]] void onTerminate()
{
    // Only exceptions derived from std::exception supply their what() text; anything else, or
    // terminate without an active exception, keeps the generic text.
    std::string what = "uncaught exception";
    if (const std::exception_ptr current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& error) {
            what = error.what();
        } catch (...) {
        }
    }
    // Returns only after the box closes or the wait gives up; abort then ends the process, as a
    // terminate handler must not return.
    reportFatalError(kUncaughtException, what);
    std::abort();
}

void onQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    // Only fatal messages trigger the report, but every message is still passed on to the handler
    // that was installed before, if any.
    if (type == QtFatalMsg) reportFatalError(kToolkitFatal, text.toStdString());
    // Qt aborts after a fatal message returns from the handler.
    if (const QtMessageHandler previous = gPreviousMessageHandler.load()) previous(type, context, text);
}

}  // namespace

QString fatalErrorText(int code)
{
    return QStringLiteral("软件出现致命错误,错误代码:%1\n请将错误代码反馈到%2")
        .arg(code)
        .arg(QString::fromUtf8(kSupportEmail.data(), qsizetype(kSupportEmail.size())));
}

int reportFatalError(int code, const std::string&)
{
    Shell* shell = gShell.load();
    QCoreApplication* app = QCoreApplication::instance();
    if (!shell || !app) return 1;
    const auto show = [shell, code] {
        shell->messageBox(nullptr, QMessageBox::NoIcon, QStringLiteral("致命错误"), fatalErrorText(code),
                          QMessageBox::Ok);
    };
    if (QThread::currentThread() == app->thread()) {
        show();
        return 1;
    }
    // From a worker: the GUI thread shows the box. If it does not take the report up in time (it
    // may itself be waiting for this thread), the process ends without it rather than hang.
    struct Report {
        std::mutex mutex;
        std::condition_variable changed;
        bool started = false;
        bool finished = false;
    };
    // Shared ownership keeps the state alive when this thread stops waiting after the timeout but
    // the posted call still runs later.
    auto report = std::make_shared<Report>();
    postToGuiThread(app, [report, show] {
        {
            const std::lock_guard lock(report->mutex);
            report->started = true;
        }
        report->changed.notify_all();
        show();
        {
            const std::lock_guard lock(report->mutex);
            report->finished = true;
        }
        report->changed.notify_all();
    });
    std::unique_lock lock(report->mutex);
    // Waits up to five seconds for the GUI thread to start the call; once it has started, waits
    // without limit for the box to close.
    if (report->changed.wait_for(lock, kGuiPickUpTimeout, [&] { return report->started; }))
        report->changed.wait(lock, [&] { return report->finished; });
    return 1;
}

void installFatalErrorReport(Shell& shell)
{
    gShell.store(&shell);
    static std::once_flag installed;
    std::call_once(installed, [] {
        std::set_terminate(onTerminate);
        gPreviousMessageHandler.store(qInstallMessageHandler(onQtMessage));
    });
}

}  // namespace pixavo::window_common
