/*
 * Opens the shell's folder dialog, with at most one open at a time, and converts between the
 * byte-string paths used elsewhere and QString through the file-name encoding.
 */
#include "image_list/folder_chooser.h"

#include <QFile>

#include <atomic>

namespace pixavo::image_list {

namespace {

std::atomic<bool> gBusy{false};

}  // namespace

std::string chooseFolder(about::Shell& shell, QWidget* owner, const QString& title, const std::string& initialFolder)
{
    // exchange returns the old flag, so a call made while a dialog is already open returns an
    // empty string at once.
    if (gBusy.exchange(true)) return {};
    const QString folder = shell.chooseFolder(owner, title, QFile::decodeName(QByteArray::fromStdString(initialFolder)));
    gBusy.store(false);
    return QFile::encodeName(folder).toStdString();
}

}  // namespace pixavo::image_list
