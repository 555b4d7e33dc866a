#pragma once
// A small window with a file's properties (name, folder, size, modification time and, for a
// picture, its pixel size), shown when the desktop has no file manager that can show them.

#include <QDialog>

#include <string>

namespace pixavo::window_common {

class FilePropertiesDialog final : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FilePropertiesDialog)

public:
    // Non-modal; deletes itself when closed.
    FilePropertiesDialog(const std::string& path, QWidget* parent);
};

// "1,536 字节" style: the exact byte count with thousands separators.
QString byteCountText(qint64 bytes);

}  // namespace pixavo::window_common
