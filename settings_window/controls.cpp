/*
 * Converts between the record's packed colour integers and QColor, and draws the window's three
 * small custom controls. ColorPicker keeps the stored integer as given, and repaints and signals
 * only when a different value arrives. ShapeBox repaints only for a new fill. FileBox turns a
 * left-button release inside its bounds into a released signal, after the normal line-edit
 * handling.
 */
#include "settings_window/controls.h"

#include <QMouseEvent>
#include <QPainter>

namespace pixavo::settings_window {

QColor colorFromColorRef(std::int32_t colorRef)
{
    const auto value = std::uint32_t(colorRef);
    // Red is the low byte, then green, then blue, and the top byte is dropped: 0x00336699 gives
    // red 0x99, green 0x66 and blue 0x33.
    return QColor(int(value & 0xFF), int((value >> 8) & 0xFF), int((value >> 16) & 0xFF));
}

std::int32_t colorRefFromColor(const QColor& color)
{
    // The high byte always comes out 0, so a stored value with a high byte set changes once a
    // colour is picked.
    return std::int32_t(std::uint32_t(color.red()) | std::uint32_t(color.green()) << 8 |
                        std::uint32_t(color.blue()) << 16);
}

ColorPicker::ColorPicker(const QString& objectName, QWidget* parent) : QAbstractButton(parent)
{
    setObjectName(objectName);
    setCursor(Qt::PointingHandCursor);
}

void ColorPicker::setColorRef(std::int32_t colorRef)
{
    // An equal value returns early, so setting the same colour again emits no colorChanged.
    if (colorRef == colorRef_) return;
    colorRef_ = colorRef;
    update();
    emit colorChanged();
}

void ColorPicker::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Shrunk by one pixel so the 1-pixel pen's right and bottom edges fall inside the widget.
    const QRect frame = rect().adjusted(0, 0, -1, -1);
    painter.setPen(hasFocus() || underMouse() ? QColor(242, 15, 151) : QColor(88, 88, 98));
    painter.setBrush(QColor(30, 30, 34));
    painter.drawRect(frame);
    // The swatch, and a small drop-down mark telling that a click picks another colour.
    const QRect swatch = frame.adjusted(3, 3, -16, -2);
    painter.setPen(QColor(120, 120, 128));
    painter.setBrush(colorFromColorRef(colorRef_));
    painter.drawRect(swatch);
    // The triangle is 7 wide and 4 tall and points down; its tip sits 7.5 px left of the frame's
    // right edge.
    const QPointF tip(frame.right() - 7.5, frame.center().y() + 2.5);
    const QPointF arrow[] = {{tip.x() - 3.5, tip.y() - 4}, {tip.x() + 3.5, tip.y() - 4}, tip};
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(isEnabled() ? QColor(220, 220, 226) : QColor(128, 128, 136));
    painter.drawPolygon(arrow, 3);
}

ShapeBox::ShapeBox(const QString& objectName, QWidget* parent) : QWidget(parent)
{
    setObjectName(objectName);
}

void ShapeBox::setFillColor(const QColor& color)
{
    if (color == fill_) return;
    fill_ = color;
    update();
}

void ShapeBox::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(QColor(150, 150, 158));
    painter.setBrush(fill_);
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

FileBox::FileBox(const QString& objectName, QWidget* parent) : QLineEdit(parent)
{
    setObjectName(objectName);
    setCursor(Qt::PointingHandCursor);
}

void FileBox::mouseReleaseEvent(QMouseEvent* event)
{
    QLineEdit::mouseReleaseEvent(event);
    // A release dragged outside the box emits nothing.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit released();
}

}  // namespace pixavo::settings_window
