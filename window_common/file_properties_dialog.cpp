/*
 * Builds a self-deleting properties window for one file. It shows a form of selectable labels and
 * a Close button; size, modification time and pixel size are added only when the file exists.
 */
#include "window_common/file_properties_dialog.h"

#include "platform/image_io.h"

#include <QDateTime>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QLabel>
#include <QLocale>
#include <QVBoxLayout>

namespace pixavo::window_common {

namespace {

QString pictureSizeText(const std::string& path)
{
    // The smallest scale a decoder offers is enough: only the full size is read from it.
    platform::DecodeOptions options;
    options.minWidth = 1;
    options.minHeight = 1;
    platform::Picture picture;
    // Any decoder status other than Ok shows the unreadable text in place of a size, so a file
    // that is not a picture also gets this row.
    if (platform::loadPicture(path, options, picture) != platform::CodecStatus::Ok) return QStringLiteral("无法读取");
    return QStringLiteral("%1 × %2 像素").arg(picture.fullWidth).arg(picture.fullHeight);
}

// Object names let other code find each value label. The labels are created without a parent and
// are reparented once the form joins the dialog's layout.
QLabel* valueLabel(const QString& text, const char* name)
{
    auto* label = new QLabel(text);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setWordWrap(true);
    return label;
}

}  // namespace

QString byteCountText(qint64 bytes)
{
    // The English locale fixes the thousands separator regardless of the system locale.
    return QStringLiteral("%1 字节").arg(QLocale(QLocale::English).toString(bytes));
}

FilePropertiesDialog::FilePropertiesDialog(const std::string& path, QWidget* parent) : QDialog(parent)
{
    setAttribute(Qt::WA_DeleteOnClose);
    // Path bytes are decoded with the file-system encoding, the inverse of QFile::encodeName.
    const QFileInfo info(QFile::decodeName(QByteArray::fromStdString(path)));
    setWindowTitle(QStringLiteral("%1 属性").arg(info.fileName()));

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("名称:"), valueLabel(info.fileName(), "name"));
    form->addRow(QStringLiteral("位置:"), valueLabel(info.absolutePath(), "folder"));
    if (info.exists()) {
        form->addRow(QStringLiteral("大小:"), valueLabel(byteCountText(info.size()), "size"));
        form->addRow(QStringLiteral("修改时间:"),
                     valueLabel(info.lastModified().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), "modified"));
        form->addRow(QStringLiteral("尺寸:"), valueLabel(pictureSizeText(path), "dimensions"));
    } else {
        form->addRow(QString(), valueLabel(QStringLiteral("文件不存在"), "missing"));
    }

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
    // The Close button emits rejected; closing then deletes the dialog because of
    // WA_DeleteOnClose.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::close);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
    setMinimumWidth(360);
}

}  // namespace pixavo::window_common
