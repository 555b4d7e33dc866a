#pragma once
// The program's mark: a magenta tile holding a framed picture with a hill and a sun. One
// description, drawn by the window's artwork and written out as the scalable desktop icon.

#include <QRectF>
#include <QString>

class QPainter;

namespace pixavo::ui_assets {

// The mark scaled into `tile` (a square).
void drawLogo(QPainter& painter, const QRectF& tile);

// The mark as an SVG document, `pixelSize` pixels wide and high.
QString logoSvg(int pixelSize);

}  // namespace pixavo::ui_assets
