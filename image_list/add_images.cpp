#include "image_list/add_images.h"

#include "engine/picture_files.h"
#include "image_list/list_texts.h"
#include "platform/file_util.h"
#include "platform/formats.h"

#include <QCoreApplication>
#include <QElapsedTimer>

namespace pixavo::image_list {

namespace {

// Handling events after every single row would repaint the list for each one; every few
// milliseconds keeps the window just as responsive.
constexpr qint64 kEventIntervalMs = 10;

}  // namespace

void addImageFiles(ImageList& list, const std::vector<std::string>& paths)
{
    if (list.conversionRunning() || paths.empty()) return;
    QElapsedTimer sinceEvents;
    sinceEvents.start();
    for (const std::string& path : paths) {
        // Events handled below may have started a run, which needs the rows to stay as they are.
        if (list.conversionRunning()) return;
        if (list.rows().containsPath(path)) continue;
        const std::string extension = engine::lowerExtension(path);
        if (!platform::pictureExtension(extension)) continue;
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
