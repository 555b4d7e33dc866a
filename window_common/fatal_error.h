#pragma once
// The report of a fatal error: a message box asking the user to send the error code to the
// support address. It is installed once at start-up as the handler of uncaught exceptions
// (std::terminate) and of Qt's fatal messages; the process ends after it.

#include "window_common/shell.h"

#include <QString>

#include <string>

namespace pixavo::window_common {

enum FatalErrorCode : int {
    kUncaughtException = 1,  // std::terminate: an exception left a thread, or noexcept was broken
    kToolkitFatal = 2,       // qFatal from Qt or the program
};

// "软件出现致命错误,错误代码:<code>", a line break, "请将错误代码反馈到<support address>".
QString fatalErrorText(int code);

// Shows the report (title "致命错误", no icon, OK) through the installed shell, on the GUI thread,
// and waits until it is closed. From another thread the GUI thread has 5 seconds to take the
// report up (it may be the one waiting for this thread); otherwise nothing is shown. `message`
// is not shown. Without an installed shell or application nothing is shown. Returns 1.
int reportFatalError(int code, const std::string& message);

// Makes `shell` the one reports go through and installs the terminate and Qt fatal-message
// handlers. Calling it again replaces the shell. The shell must outlive every later report.
void installFatalErrorReport(Shell& shell);

}  // namespace pixavo::window_common
