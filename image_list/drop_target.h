#pragma once
// Files dropped from the file manager onto a window, anywhere on it, collected into a path list
// text (local files in the dropped order, joined by ";") and handed to a handler.

#include <QMimeData>

#include <functional>
#include <string>

class QWidget;

namespace pixavo::image_list {

using DropHandler = std::function<void(QWidget* window, const std::string& pathListText)>;

// The local files of a drop as a path list text; folders are kept (the handler judges them),
// other URLs are left out.
std::string droppedPathList(const QMimeData& data);

// From now on files dropped on `window` or on any of its controls that takes no drops itself
// reach `handler`. The handler runs just after the drop has been accepted, so the file manager
// is not kept waiting while a long list is added.
void registerDropTarget(QWidget* window, DropHandler handler);

}  // namespace pixavo::image_list
