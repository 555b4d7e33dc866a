#pragma once
// The program's pictures, drawn on demand so they match the screen's pixel density.

#include <QImage>
#include <QSize>
#include <QStringList>

namespace pixavo::ui_assets {

// Every picture's name, sorted.
QStringList artworkNames();

// The picture's size in logical pixels; invalid for an unknown name.
QSize artworkSize(const QString& name);

// The picture drawn with `devicePixelRatio` device pixels per logical pixel: its pixel size is the
// logical size times the ratio, rounded up, and it carries the ratio. Null for an unknown name.
QImage drawArtwork(const QString& name, qreal devicePixelRatio);

}  // namespace pixavo::ui_assets
