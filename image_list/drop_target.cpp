/*
 * Lets a window take file drops anywhere on it: an event filter on the window accepts drags that
 * carry URLs and, on a drop, turns the URLs into local paths. It then hands the paths to the
 * handler from a zero-delay timer rather than from inside the drop event. The filter is a child of
 * the window, so it lives exactly as long as the window does.
 */
#include "image_list/drop_target.h"

#include <QDropEvent>
#include <QFile>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QWidget>

namespace pixavo::image_list {

namespace {

class DropFilter final : public QObject {
public:
    DropFilter(QWidget* window, DropHandler handler) : QObject(window), window_(window), handler_(std::move(handler))
    {
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Events meant for any other object pass through untouched.
        if (watched != window_) return false;
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto* drag = static_cast<QDropEvent*>(event);
            // Drags without URLs are left to the window's normal handling; accepting them on both
            // enter and move keeps the drop cursor shown while the pointer moves.
            if (!drag->mimeData()->hasUrls()) return false;
            drag->acceptProposedAction();
            return true;
        }
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            std::vector<std::string> paths = droppedPaths(*drop->mimeData());
            drop->acceptProposedAction();
            if (!paths.empty()) {
                // The timer fires from the event loop after the drop event has returned, and is
                // discarded if the filter is destroyed first; window_ is a QPointer, so a window
                // deleted meanwhile reads as null here.
                QTimer::singleShot(0, this, [this, paths = std::move(paths)] {
                    if (window_) handler_(window_, paths);
                });
            }
            return true;
        }
        default:
            return false;
        }
    }

private:
    QPointer<QWidget> window_;
    DropHandler handler_;
};

}  // namespace

std::vector<std::string> droppedPaths(const QMimeData& data)
{
    std::vector<std::string> paths;
    for (const QUrl& url : data.urls()) {
        if (!url.isLocalFile()) continue;
        // encodeName gives the byte form of the path, the same form the list stores and later
        // turns back with decodeName.
        std::string path = QFile::encodeName(url.toLocalFile()).toStdString();
        if (!path.empty()) paths.push_back(std::move(path));
    }
    return paths;
}

void registerDropTarget(QWidget* window, DropHandler handler)
{
    window->setAcceptDrops(true);
    // Parenting the filter to the window means no one else has to delete it.
    window->installEventFilter(new DropFilter(window, std::move(handler)));
}

}  // namespace pixavo::image_list
