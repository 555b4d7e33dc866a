#pragma once
// A Shell for tests: answers message boxes and dialogs from what the test queued and records
// every request and shell action, so no person and no desktop is needed.

#include "window_common/shell.h"

#include <QThread>

#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace pixavo::test {

class FakeShell final : public window_common::Shell {
public:
    struct Message {
        QWidget* owner;
        QMessageBox::Icon icon;
        QString title;
        QString text;
        QMessageBox::StandardButtons buttons;
        QThread* thread;  // where the box was shown
    };
    struct FileRequest {
        QWidget* owner;
        QString title;
        QString folder;
        QStringList filters;
        bool multiple;
    };
    struct Action {
        std::string kind;  // "open", "show", "properties"
        std::string target;
        QWidget* owner;
    };

    QMessageBox::StandardButton messageBox(QWidget* owner, QMessageBox::Icon icon, const QString& title,
                                           const QString& text, QMessageBox::StandardButtons buttons) override;
    QStringList chooseFiles(QWidget* owner, const QString& title, const QString& folder, const QStringList& filters,
                            bool multiple) override;
    QString chooseFolder(QWidget* owner, const QString& title, const QString& folder) override;
    QColor chooseColor(QWidget* owner, const QString& title, const QColor& initial) override;
    void openUrl(QWidget* owner, const std::string& target) override;
    void showInFileManager(QWidget* owner, const std::string& path) override;
    void showFileProperties(QWidget* owner, const std::string& path) override;

    // The next message boxes' answers, in order. When none is queued, a box answers with its
    // escape button: Cancel, else No, else OK.
    std::deque<QMessageBox::StandardButton> answers;
    // Called when a message box is shown (after recording it), e.g. to act while it is "open".
    std::function<void(const Message&)> onMessage;
    // The next file dialogs' and folder pickers' results; an empty queue cancels.
    std::deque<QStringList> fileAnswers;
    std::deque<QString> folderAnswers;
    // The next colour dialogs' results; an empty queue cancels.
    std::deque<QColor> colorAnswers;
    // Called while a folder picker is "open", before it answers.
    std::function<void()> whileFolderOpen;

    std::vector<Message> messages;
    std::vector<FileRequest> fileRequests;
    std::vector<QString> folderRequests;  // titles
    std::vector<QColor> colorRequests;    // the colours the dialogs started at
    std::vector<Action> actions;
};

}  // namespace pixavo::test
