/*
 * Implements Shell with Qt's non-native dialogs, QDesktopServices, and freedesktop FileManager1
 * calls over the session D-Bus. Both file-manager actions go through callFileManager, which sends
 * the call without waiting. When the bus is unavailable or the reply is an error, it runs that
 * action's fallback: opening the containing folder, or the program's own properties dialog.
 * Pending-call watchers are children of the QtShell, so they go away with it.
 */
#include "window_common/qt_shell.h"

#include "window_common/file_properties_dialog.h"
#include "window_common/shell_actions.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QColorDialog>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFileDialog>
#include <QPointer>

namespace pixavo::window_common {

namespace {

// Qt's own dialogs: their name filters ignore letter case, as adding pictures does (IMG.JPG is a
// picture; a desktop's native dialog may hide it under "*.jpg"), and they wear the program's
// dark palette.
constexpr QFileDialog::Options kDialogOptions = QFileDialog::DontUseNativeDialog;

// Long enough for a file manager that D-Bus has to start first.
constexpr int kFileManagerTimeoutMs = 10000;

}  // namespace

QtShell::QtShell(QObject* parent) : QObject(parent) {}

QMessageBox::StandardButton QtShell::messageBox(QWidget* owner, QMessageBox::Icon icon, const QString& title,
                                                const QString& text, QMessageBox::StandardButtons buttons)
{
    QMessageBox box(icon, title, text, buttons, owner);
    box.exec();
    QAbstractButton* clicked = box.clickedButton();
    // If the box closes without a clicked button, clickedButton is null and NoButton is returned.
    return clicked ? box.standardButton(clicked) : QMessageBox::NoButton;
}

QStringList QtShell::chooseFiles(QWidget* owner, const QString& title, const QString& folder,
                                 const QStringList& filters, bool multiple)
{
    // The first filter is preselected. Filters are joined with ";;", so {"Pictures (*.jpg)", "All
    // (*)"} becomes "Pictures (*.jpg);;All (*)".
    QString selected = filters.isEmpty() ? QString() : filters.first();
    const QString filterText = filters.join(QStringLiteral(";;"));
    if (multiple) return QFileDialog::getOpenFileNames(owner, title, folder, filterText, &selected, kDialogOptions);
    const QString file = QFileDialog::getOpenFileName(owner, title, folder, filterText, &selected, kDialogOptions);
    // A cancelled single-file dialog gives an empty name, which becomes an empty list rather than
    // a list holding one empty string.
    return file.isEmpty() ? QStringList() : QStringList{file};
}

QString QtShell::chooseFolder(QWidget* owner, const QString& title, const QString& folder)
{
    return QFileDialog::getExistingDirectory(owner, title, folder, kDialogOptions | QFileDialog::ShowDirsOnly);
}

QColor QtShell::chooseColor(QWidget* owner, const QString& title, const QColor& initial)
{
    return QColorDialog::getColor(initial, owner, title, QColorDialog::DontUseNativeDialog);
}

void QtShell::openUrl(QWidget*, const std::string& target)
{
    const QUrl url = urlForTarget(target);
    // An empty target gives an invalid URL, so nothing is opened.
    if (url.isValid()) QDesktopServices::openUrl(url);
}

void QtShell::showInFileManager(QWidget*, const std::string& path)
{
    callFileManager("ShowItems", path, [path] { QDesktopServices::openUrl(containingFolderUrl(path)); });
}

void QtShell::showFileProperties(QWidget* owner, const std::string& path)
{
    // The QPointer turns null if the owner is destroyed before the reply arrives, so the fallback
    // dialog then opens without a parent.
    QPointer<QWidget> guardedOwner(owner);
    callFileManager("ShowItemProperties", path, [guardedOwner, path] {
        auto* dialog = new FilePropertiesDialog(path, guardedOwner.data());
        dialog->show();
    });
}

void QtShell::callFileManager(const char* method, const std::string& path, std::function<void()> fallback)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Without a session bus, the fallback runs at once, before this call returns.
    if (!bus.isConnected()) {
        fallback();
        return;
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                       QStringLiteral("/org/freedesktop/FileManager1"),
                                       QStringLiteral("org.freedesktop.FileManager1"), QString::fromLatin1(method));
    // The call takes a list of item URIs and an empty startup-id string.
    call << QStringList{fileManagerItemUri(path)} << QString();
    // The watcher is parented to this shell, so it is destroyed with the shell even if no reply
    // ever comes.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kFileManagerTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [watcher, fallback = std::move(fallback)] {
        if (watcher->isError()) fallback();
        // The watcher is released with deleteLater rather than delete because it is still emitting
        // finished.
        watcher->deleteLater();
    });
}

}  // namespace pixavo::window_common
