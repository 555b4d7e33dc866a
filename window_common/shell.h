#pragma once
// Everything the program asks of the desktop outside its own windows: message boxes, the file
// and folder dialogs, and the shell actions (open, show in the file manager, properties). The
// windows reach them only through this interface, so tests answer the dialogs and record the
// actions without a person; QtShell is the real one.

#include <QColor>
#include <QMessageBox>
#include <QString>
#include <QStringList>

#include <string>

class QWidget;

namespace pixavo::window_common {

class Shell {
public:
    virtual ~Shell() = default;

    // A modal message box over `owner`. Returns the button that closed it; closing the box by
    // other means gives the box's escape button, or NoButton when it has none.
    virtual QMessageBox::StandardButton messageBox(QWidget* owner, QMessageBox::Icon icon, const QString& title,
                                                   const QString& text, QMessageBox::StandardButtons buttons) = 0;

    // A modal open-file dialog. `filters` are in Qt's "Description (*.a *.b)" form, the first
    // one selected; `folder` is where it starts (the dialog's own choice when empty). Returns the
    // chosen files' full paths in the dialog's order, or nothing when cancelled.
    virtual QStringList chooseFiles(QWidget* owner, const QString& title, const QString& folder,
                                    const QStringList& filters, bool multiple) = 0;

    // A modal folder picker. Returns the chosen folder's full path, without a trailing "/"
    // except for the root, or an empty text when cancelled.
    virtual QString chooseFolder(QWidget* owner, const QString& title, const QString& folder) = 0;

    // A modal colour dialog starting at `initial`. Returns the chosen colour, or an invalid colour
    // when cancelled (also where no colour dialog is offered).
    virtual QColor chooseColor(QWidget* owner, const QString& title, const QColor& initial)
    {
        (void)owner, (void)title, (void)initial;
        return {};
    }

    // Opens a file with its associated program, or a URL ("https://…", "mailto:…") in the
    // user's browser. Failures are the desktop's to show.
    virtual void openUrl(QWidget* owner, const std::string& target) = 0;

    // Shows the file's folder in the file manager with the file selected.
    virtual void showInFileManager(QWidget* owner, const std::string& path) = 0;

    // Shows the file's properties.
    virtual void showFileProperties(QWidget* owner, const std::string& path) = 0;
};

}  // namespace pixavo::window_common
