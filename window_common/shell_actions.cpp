/*
 * Turns openUrl targets and file-manager paths into Qt URLs without touching the desktop. Paths
 * arrive as byte strings and are decoded with the file-name encoding before they become file URLs.
 */
#include "window_common/shell_actions.h"

#include <QFile>
#include <QFileInfo>

namespace pixavo::window_common {

namespace {

// RFC 3986: a scheme is a letter followed by letters, digits, "+", "-" or ".", then ":".
bool hasUrlScheme(const std::string& text)
{
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos || colon < 2) return false;  // "C:" and ":x" are not schemes
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!letter(text[0])) return false;
    for (std::size_t i = 1; i < colon; ++i) {
        const char c = text[i];
        if (!letter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
    }
    return true;
}

}  // namespace

QUrl urlForTarget(const std::string& target)
{
    if (target.empty()) return {};
    if (target.front() != '/' && hasUrlScheme(target)) return QUrl(QString::fromUtf8(target));
    return QUrl::fromLocalFile(QFile::decodeName(QByteArray::fromStdString(target)));
}

QString fileManagerItemUri(const std::string& path)
{
    return QUrl::fromLocalFile(QFile::decodeName(QByteArray::fromStdString(path))).toString(QUrl::FullyEncoded);
}

QUrl containingFolderUrl(const std::string& path)
{
    return QUrl::fromLocalFile(QFileInfo(QFile::decodeName(QByteArray::fromStdString(path))).absolutePath());
}

}  // namespace pixavo::window_common
