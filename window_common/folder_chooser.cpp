/*
 * Runs the shell's folder picker behind a process-wide flag, so only one chooser is open at a
 * time.
 */
#include "window_common/folder_chooser.h"

#include <QFile>

#include <atomic>

namespace pixavo::window_common {

namespace {

std::atomic<bool> gBusy{false};

}  // namespace

std::string chooseFolder(window_common::Shell& shell, QWidget* owner, const QString& title, const std::string& initialFolder)
{
    // exchange sets the flag and returns its old value, so a second caller gets empty at once.
    if (gBusy.exchange(true)) return {};
    const QString folder = shell.chooseFolder(owner, title, QFile::decodeName(QByteArray::fromStdString(initialFolder)));
    gBusy.store(false);
    return QFile::encodeName(folder).toStdString();
}

}  // namespace pixavo::window_common
