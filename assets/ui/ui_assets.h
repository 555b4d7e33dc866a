#pragma once
// The program's artwork as pixmaps and icons for the windows, drawn at the pixel density they
// are shown at and kept for reuse. GUI thread only.

#include <QIcon>
#include <QPixmap>
#include <QString>

namespace pixavo::ui_assets {

// The picture at `devicePixelRatio`; a null pixmap when there is none of that name.
QPixmap artwork(const QString& name, qreal devicePixelRatio);

// The picture at the highest pixel density among the screens, so it is sharp wherever it is
// shown.
QPixmap artwork(const QString& name);

// An icon that draws the picture at whatever size and scale it is asked for.
QIcon artworkIcon(const QString& name);

}  // namespace pixavo::ui_assets
