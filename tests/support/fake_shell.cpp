/*
 * Implements the shell's calls for tests by recording each request, then answering from the front
 * of the matching queue the test filled, popping it so each queued answer is used once. Message
 * boxes and folder pickers also call an optional hook after recording and before answering, so a
 * test can inspect or act while the dialog counts as open.
 */
#include "tests/support/fake_shell.h"

namespace pixavo::test {

QMessageBox::StandardButton FakeShell::messageBox(QWidget* owner, QMessageBox::Icon icon, const QString& title,
                                                  const QString& text, QMessageBox::StandardButtons buttons)
{
    messages.push_back({owner, icon, title, text, buttons, QThread::currentThread()});
    if (onMessage) onMessage(messages.back());
    if (!answers.empty()) {
        const QMessageBox::StandardButton answer = answers.front();
        answers.pop_front();
        return answer;
    }
    // With nothing queued, the first of Cancel, No and Ok that buttons offers wins: Yes|No answers
    // No, and a box offering none of them gets NoButton.
    for (QMessageBox::StandardButton escape : {QMessageBox::Cancel, QMessageBox::No, QMessageBox::Ok})
        if (buttons & escape) return escape;
    return QMessageBox::NoButton;
}

QStringList FakeShell::chooseFiles(QWidget* owner, const QString& title, const QString& folder,
                                   const QStringList& filters, bool multiple)
{
    fileRequests.push_back({owner, title, folder, filters, multiple});
    if (fileAnswers.empty()) return {};
    QStringList answer = fileAnswers.front();
    fileAnswers.pop_front();
    return answer;
}

QString FakeShell::chooseFolder(QWidget*, const QString& title, const QString&)
{
    folderRequests.push_back(title);
    if (whileFolderOpen) whileFolderOpen();
    if (folderAnswers.empty()) return {};
    QString answer = folderAnswers.front();
    folderAnswers.pop_front();
    return answer;
}

QColor FakeShell::chooseColor(QWidget*, const QString&, const QColor& initial)
{
    colorRequests.push_back(initial);
    // A default QColor is invalid, which is how a cancelled dialog is reported.
    if (colorAnswers.empty()) return {};
    QColor answer = colorAnswers.front();
    colorAnswers.pop_front();
    return answer;
}

void FakeShell::openUrl(QWidget* owner, const std::string& target)
{
    actions.push_back({"open", target, owner});
}

void FakeShell::showInFileManager(QWidget* owner, const std::string& path)
{
    actions.push_back({"show", path, owner});
}

void FakeShell::showFileProperties(QWidget* owner, const std::string& path)
{
    actions.push_back({"properties", path, owner});
}

}  // namespace pixavo::test
