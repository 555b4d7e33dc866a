#pragma once
// The real desktop: Qt's message boxes and file dialogs, the desktop's associated programs, and
// the freedesktop file manager interface over D-Bus for showing a file or its properties, with
// the program's own fall-backs when no file manager answers.

#include "window_common/shell.h"

#include <QObject>

namespace pixavo::window_common {

class QtShell final : public QObject, public Shell {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(QtShell)

public:
    explicit QtShell(QObject* parent = nullptr);

    QMessageBox::StandardButton messageBox(QWidget* owner, QMessageBox::Icon icon, const QString& title,
                                           const QString& text, QMessageBox::StandardButtons buttons) override;
    QStringList chooseFiles(QWidget* owner, const QString& title, const QString& folder, const QStringList& filters,
                            bool multiple) override;
    QString chooseFolder(QWidget* owner, const QString& title, const QString& folder) override;
    QColor chooseColor(QWidget* owner, const QString& title, const QColor& initial) override;
    void openUrl(QWidget* owner, const std::string& target) override;
    // org.freedesktop.FileManager1.ShowItems; without a file manager that answers, the folder is
    // opened instead.
    void showInFileManager(QWidget* owner, const std::string& path) override;
    // org.freedesktop.FileManager1.ShowItemProperties; without one, the program's own small
    // properties window.
    void showFileProperties(QWidget* owner, const std::string& path) override;

private:
    // Calls a FileManager1 method for one file without blocking; `fallback` runs when the call
    // cannot be made or fails.
    void callFileManager(const char* method, const std::string& path, std::function<void()> fallback);
};

}  // namespace pixavo::window_common
