/*
 * Keeps the mark as one fixed list of shapes on a 36-unit grid and renders that list two ways:
 * drawLogo paints it with a QPainter scaled into a tile, and logoSvg writes it as SVG elements
 * whose viewBox is the same grid, so the document scales to any pixel size. Both walk shapes() in
 * order, so each shape lands over the ones before it: the magenta tile, then the white frame, hill
 * line and sun. Fill and stroke are each optional, marked by an invalid QColor.
 */
#include "assets/ui/logo.h"

#include <QColor>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include <span>

namespace pixavo::ui_assets {

namespace {

// The mark on a 36-unit grid.
constexpr qreal kGrid = 36;

struct Shape {
    enum Kind { RoundedRect, Polyline, Circle } kind;
    QRectF box;         // rounded rectangle's bounds; circle's bounding square
    qreal radius;       // corner radius
    QPolygonF points;   // polyline
    QColor fill;        // invalid: not filled
    QColor stroke;      // invalid: not stroked
    qreal strokeWidth;
};

std::span<const Shape> shapes()
{
    const QColor accent(242, 15, 151);
    const QColor white(Qt::white);
    // Built once, on the first call; the circle's box is its bounding square, centred on (23, 15)
    // with radius 2.2.
    static const Shape kShapes[] = {
        {Shape::RoundedRect, {0, 0, kGrid, kGrid}, 8, {}, accent, {}, 0},
        {Shape::RoundedRect, {8, 9, 20, 18}, 2, {}, {}, white, 2.2},
        {Shape::Polyline, {}, 0, QPolygonF({{9, 25}, {16, 18}, {21, 23}, {24, 20}, {27, 25}}), {}, white, 2.2},
        {Shape::Circle, {23 - 2.2, 15 - 2.2, 4.4, 4.4}, 0, {}, white, {}, 0},
    };
    return kShapes;
}

QString number(qreal value)
{
    // Six significant digits in 'g' form keep SVG numbers short: 36 prints as "36" and 2.2 as
    // "2.2".
    return QString::number(value, 'g', 6);
}

QString svgPaint(const Shape& shape)
{
    // The fill attribute is always written, as "none" when there is no fill, because SVG fills
    // shapes black by default.
    QString paint = QStringLiteral(" fill=\"%1\"").arg(shape.fill.isValid() ? shape.fill.name() : QStringLiteral("none"));
    if (shape.stroke.isValid()) {
        // Round caps and joins match the pen drawLogo sets, so the SVG and painted marks look
        // alike.
        paint += QStringLiteral(" stroke=\"%1\" stroke-width=\"%2\" stroke-linecap=\"round\" stroke-linejoin=\"round\"")
                     .arg(shape.stroke.name(), number(shape.strokeWidth));
    }
    return paint;
}

}  // namespace

void drawLogo(QPainter& p, const QRectF& tile)
{
    // Saved and restored so the caller's transform, pen, brush and hints are unchanged afterwards.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(tile.topLeft());
    // Each axis is scaled on its own, so a non-square tile stretches the mark; a 72-pixel tile
    // gives factor 2 and a 2.2-unit stroke 4.4 pixels wide.
    p.scale(tile.width() / kGrid, tile.height() / kGrid);
    for (const Shape& shape : shapes()) {
        if (shape.stroke.isValid()) {
            QPen pen(shape.stroke, shape.strokeWidth);
            pen.setCapStyle(Qt::RoundCap);
            pen.setJoinStyle(Qt::RoundJoin);
            p.setPen(pen);
        } else {
            // Cleared explicitly so a fill-only shape gets no outline from the previous shape's
            // pen.
            p.setPen(Qt::NoPen);
        }
        p.setBrush(shape.fill.isValid() ? QBrush(shape.fill) : QBrush(Qt::NoBrush));
        switch (shape.kind) {
        case Shape::RoundedRect:
            p.drawRoundedRect(shape.box, shape.radius, shape.radius);
            break;
        case Shape::Polyline:
            p.drawPolyline(shape.points);
            break;
        case Shape::Circle:
            p.drawEllipse(shape.box);
            break;
        }
    }
    p.restore();
}

QString logoSvg(int pixelSize)
{
    // Width and height are in pixels, the viewBox in grid units; at pixelSize 256 each unit spans
    // about 7.1 pixels.
    QString svg = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                 "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%1\" height=\"%1\" viewBox=\"0 0 %2 %2\">\n")
                      .arg(pixelSize)
                      .arg(number(kGrid));
    for (const Shape& shape : shapes()) {
        switch (shape.kind) {
        case Shape::RoundedRect:
            svg += QStringLiteral("  <rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" rx=\"%5\"")
                       .arg(number(shape.box.x()), number(shape.box.y()), number(shape.box.width()),
                            number(shape.box.height()), number(shape.radius));
            break;
        case Shape::Polyline: {
            QStringList points;
            for (const QPointF& point : shape.points) points << number(point.x()) + u',' + number(point.y());
            svg += QStringLiteral("  <polyline points=\"%1\"").arg(points.join(u' '));
            break;
        }
        case Shape::Circle:
            svg += QStringLiteral("  <circle cx=\"%1\" cy=\"%2\" r=\"%3\"")
                       .arg(number(shape.box.center().x()), number(shape.box.center().y()), number(shape.box.width() / 2));
            break;
        }
        svg += svgPaint(shape) + QStringLiteral("/>\n");
    }
    svg += QStringLiteral("</svg>\n");
    return svg;
}

}  // namespace pixavo::ui_assets
