#include "window_common/qt_shell.h"

#include "window_common/file_properties_dialog.h"
#include "window_common/shell_actions.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QColorDialog>
#include <QDBusPendingCallWatcher>
#include <QDateTime>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QLocale>
#include <QPointer>
#include <QTreeView>

namespace pixavo::window_common {

namespace {

// Qt's own dialogs: their name filters ignore letter case, as adding pictures does (IMG.JPG is a
// picture; a desktop's native dialog may hide it under "*.jpg"), and they wear the program's
// dark palette.
constexpr QFileDialog::Options kDialogOptions = QFileDialog::DontUseNativeDialog;

// Long enough for a file manager that D-Bus has to start first.
constexpr int kFileManagerTimeoutMs = 10000;

// The dialogs' labels come from Qt's Chinese translation, but the sizes and dates of their detail
// view follow the system's locale, English under LANG=C, and the translation lacks the type of a
// folder; this model gives them the Chinese form whatever the user's settings.
class ChineseFileDetails final : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;

    QVariant data(const QModelIndex& index, int role) const override
    {
        // The detail view's columns: name, size, type, date modified.
        constexpr int kSizeColumn = 1, kTypeColumn = 2, kDateColumn = 3;
        const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
        if (role != Qt::DisplayRole || !files || index.column() == 0) return QIdentityProxyModel::data(index, role);
        const QModelIndex source = mapToSource(index);
        if (index.column() == kTypeColumn)
            return files->isDir(source) ? QVariant(QStringLiteral("文件夹")) : QIdentityProxyModel::data(index, role);
        const QLocale chinese(QLocale::Chinese, QLocale::China);
        if (index.column() == kSizeColumn)
            return files->isDir(source) ? QIdentityProxyModel::data(index, role)
                                        : QVariant(chinese.formattedDataSize(files->size(source)));
        if (index.column() != kDateColumn) return QIdentityProxyModel::data(index, role);
        const QDateTime modified = files->lastModified(source);
        return modified.isValid() ? chinese.toString(modified, QLocale::ShortFormat) : QString();
    }
};

QStringList runFileDialog(QWidget* owner, const QString& title, const QString& folder, QFileDialog::FileMode mode,
                          const QStringList& filters = {})
{
    QFileDialog dialog(owner, title, folder);
    dialog.setOptions(mode == QFileDialog::Directory ? kDialogOptions | QFileDialog::ShowDirsOnly : kDialogOptions);
    dialog.setFileMode(mode);
    if (!filters.isEmpty()) {
        dialog.setNameFilters(filters);
        dialog.selectNameFilter(filters.first());
    }
    dialog.setProxyModel(new ChineseFileDetails(&dialog));
    // Wide enough for the detail view's dates and sizes, and it still fits over the main window;
    // the name takes what the other columns leave.
    dialog.resize(800, 480);
    if (auto* details = dialog.findChild<QTreeView*>()) {
        QHeaderView* header = details->header();
        header->setStretchLastSection(false);
        header->setSectionResizeMode(0, QHeaderView::Stretch);
        for (const auto& [column, width] : {std::pair{1, 90}, std::pair{2, 110}, std::pair{3, 140}})
            header->resizeSection(column, width);
    }
    return dialog.exec() == QDialog::Accepted ? dialog.selectedFiles() : QStringList();
}

}  // namespace

QtShell::QtShell(QObject* parent) : QObject(parent) {}

QMessageBox::StandardButton QtShell::messageBox(QWidget* owner, QMessageBox::Icon icon, const QString& title,
                                                const QString& text, QMessageBox::StandardButtons buttons)
{
    QMessageBox box(icon, title, text, buttons, owner);
    box.exec();
    QAbstractButton* clicked = box.clickedButton();
    return clicked ? box.standardButton(clicked) : QMessageBox::NoButton;
}

QStringList QtShell::chooseFiles(QWidget* owner, const QString& title, const QString& folder,
                                 const QStringList& filters, bool multiple)
{
    const QStringList files = runFileDialog(owner, title, folder,
                                            multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile, filters);
    return multiple ? files : files.mid(0, 1);
}

QString QtShell::chooseFolder(QWidget* owner, const QString& title, const QString& folder)
{
    return runFileDialog(owner, title, folder, QFileDialog::Directory).value(0);
}

QColor QtShell::chooseColor(QWidget* owner, const QString& title, const QColor& initial)
{
    return QColorDialog::getColor(initial, owner, title, QColorDialog::DontUseNativeDialog);
}

void QtShell::openUrl(QWidget*, const std::string& target)
{
    const QUrl url = urlForTarget(target);
    if (url.isValid()) QDesktopServices::openUrl(url);
}

void QtShell::showInFileManager(QWidget*, const std::string& path)
{
    callFileManager("ShowItems", path, [path] { QDesktopServices::openUrl(containingFolderUrl(path)); });
}

void QtShell::showFileProperties(QWidget* owner, const std::string& path)
{
    QPointer<QWidget> guardedOwner(owner);
    callFileManager("ShowItemProperties", path, [guardedOwner, path] {
        auto* dialog = new FilePropertiesDialog(path, guardedOwner.data());
        dialog->show();
    });
}

void QtShell::callFileManager(const char* method, const std::string& path, std::function<void()> fallback)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        fallback();
        return;
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                       QStringLiteral("/org/freedesktop/FileManager1"),
                                       QStringLiteral("org.freedesktop.FileManager1"), QString::fromLatin1(method));
    call << QStringList{fileManagerItemUri(path)} << QString();
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kFileManagerTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [watcher, fallback = std::move(fallback)] {
        if (watcher->isError()) fallback();
        watcher->deleteLater();
    });
}

}  // namespace pixavo::window_common
