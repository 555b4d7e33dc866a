#pragma once
// Files dropped from the file manager onto a window, anywhere on it, collected into a list of
// paths (local files in the dropped order) and handed to a handler.

#include <QMimeData>

#include <functional>
#include <string>
#include <vector>

class QWidget;

namespace pixavo::image_list {

using DropHandler = std::function<void(QWidget* window, const std::vector<std::string>& paths)>;

// The local files of a drop, in order; folders are kept (the handler judges them), other URLs
// are left out.
std::vector<std::string> droppedPaths(const QMimeData& data);

// From now on files dropped on `window` or on any of its controls that takes no drops itself
// reach `handler`. The handler runs just after the drop has been accepted, so the file manager
// is not kept waiting while a long list is added.
void registerDropTarget(QWidget* window, DropHandler handler);

}  // namespace pixavo::image_list
