/*
 * Turns the program's '|'-separated filter text into Qt filter entries and runs the shell's
 * open-file dialog, joining the chosen paths into one text in the file-system encoding.
 */
#include "window_common/file_dialog.h"

#include <QFile>

#include <vector>

namespace pixavo::window_common {

namespace {

// Always yields at least one piece: "a||b" gives "a", "" and "b", and an empty text gives a single
// empty piece.
std::vector<std::string_view> split(std::string_view text, char separator)
{
    std::vector<std::string_view> pieces;
    for (;;) {
        const std::size_t at = text.find(separator);
        pieces.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return pieces;
        text.remove_prefix(at + 1);
    }
}

}  // namespace

QStringList dialogFilters(std::string_view filterText)
{
    const std::vector<std::string_view> pieces = split(filterText, '|');
    QStringList filters;
    // Pieces are taken in pairs: "Pictures|*.png;*.jpg|All" gives the one entry "Pictures (*.png
    // *.jpg)" and drops the unpaired "All". Empty patterns from doubled ';' are skipped.
    for (std::size_t i = 0; i + 1 < pieces.size(); i += 2) {
        QStringList patterns;
        for (std::string_view pattern : split(pieces[i + 1], ';'))
            if (!pattern.empty()) patterns << QString::fromUtf8(pattern.data(), qsizetype(pattern.size()));
        filters << QStringLiteral("%1 (%2)")
                       .arg(QString::fromUtf8(pieces[i].data(), qsizetype(pieces[i].size())), patterns.join(u' '));
    }
    return filters;
}

std::string openFileDialog(Shell& shell, QWidget* owner, bool multiple, const QString& title,
                           std::string_view filter, const std::string& initialFolder)
{
    const QStringList files = shell.chooseFiles(owner, title, QFile::decodeName(QByteArray::fromStdString(initialFolder)),
                                                dialogFilters(filter), multiple);
    std::string text;
    for (const QString& file : files) {
        if (file.isEmpty()) continue;
        // Paths are joined with ';' and empty ones are skipped; without multiple, only the first
        // non-empty path is kept.
        if (!text.empty()) text += ';';
        text += QFile::encodeName(file).toStdString();
        if (!multiple) break;
    }
    return text;
}

}  // namespace pixavo::window_common
