#include "image_list/add_images.h"

#include "engine/picture_files.h"
#include "image_list/list_texts.h"
#include "platform/file_util.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

namespace pixavo::image_list {

namespace {

// Handling events after every single row would repaint the list for each one; every few
// milliseconds keeps the window just as responsive.
constexpr qint64 kEventIntervalMs = 10;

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

bool allowedExtension(const std::string& extension)
{
    for (std::string_view allowed : split(engine::kAllowedExtensions, ';'))
        if (allowed == extension) return true;
    return false;
}

}  // namespace

QStringList dialogFilters(std::string_view filterText)
{
    const std::vector<std::string_view> pieces = split(filterText, '|');
    QStringList filters;
    for (std::size_t i = 0; i + 1 < pieces.size(); i += 2) {
        QStringList patterns;
        for (std::string_view pattern : split(pieces[i + 1], ';'))
            if (!pattern.empty()) patterns << QString::fromUtf8(pattern.data(), qsizetype(pattern.size()));
        filters << QStringLiteral("%1 (%2)")
                       .arg(QString::fromUtf8(pieces[i].data(), qsizetype(pieces[i].size())), patterns.join(u' '));
    }
    return filters;
}

std::string openFileDialog(about::Shell& shell, QWidget* owner, bool multiple, const QString& title,
                           std::string_view filter, const std::string& initialFolder)
{
    const QStringList files = shell.chooseFiles(owner, title, QFile::decodeName(QByteArray::fromStdString(initialFolder)),
                                                dialogFilters(filter), multiple);
    std::string text;
    for (const QString& file : files) {
        if (file.isEmpty()) continue;
        if (!text.empty()) text += ';';
        text += QFile::encodeName(file).toStdString();
        if (!multiple) break;
    }
    return text;
}

void addImageFiles(ImageList& list, const std::string& pathListText)
{
    if (list.conversionRunning() || pathListText.empty()) return;
    QElapsedTimer sinceEvents;
    sinceEvents.start();
    for (std::string_view piece : engine::splitPathList(pathListText)) {
        // Events handled below may have started a run, which needs the rows to stay as they are.
        if (list.conversionRunning()) return;
        const std::string path(piece);
        if (list.rows().containsPath(path)) continue;
        const std::string extension = engine::lowerExtension(path);
        if (!allowedExtension(extension)) continue;
        const std::int32_t size = platform::directoryEntrySize(path);
        if (size <= 0) continue;
        list.rows().appendEntry(nameText(path), extension, sizeText(size), path);
        if (sinceEvents.elapsed() >= kEventIntervalMs) {
            QCoreApplication::processEvents();
            sinceEvents.restart();
        }
    }
    QCoreApplication::processEvents();
}

}  // namespace pixavo::image_list
