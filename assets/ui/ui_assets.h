#pragma once
// The program's artwork, compiled in under ":/ui/".

#include <QPixmap>
#include <QString>

namespace pixavo::ui_assets {

// ":/ui/<name>.png".
QString artworkPath(const QString& name);

// The picture; a null pixmap when there is none of that name.
QPixmap artwork(const QString& name);

}  // namespace pixavo::ui_assets
