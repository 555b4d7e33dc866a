/*
 * Provides an image button drawn from three artwork states, and a plain widget that signals a
 * left-button release inside it.
 */
#include "window_common/picture_button.h"

#include "assets/ui/ui_assets.h"

#include <QMouseEvent>
#include <QPainter>

namespace pixavo::window_common {

PictureButton::PictureButton(const QString& objectName, const QString& artwork, QWidget* parent)
    : QAbstractButton(parent),
      normal_(ui_assets::artwork(artwork + QStringLiteral("-normal"))),
      hover_(ui_assets::artwork(artwork + QStringLiteral("-hover"))),
      pressed_(ui_assets::artwork(artwork + QStringLiteral("-pressed")))
{
    setObjectName(objectName);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
}

QSize PictureButton::sizeHint() const
{
    // The hint comes from the normal artwork's device-independent size, so high-DPI pixmaps do not
    // enlarge the button.
    return normal_.deviceIndependentSize().toSize();
}

void PictureButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // A disabled button draws the normal artwork at 40% opacity; otherwise pressed outranks hover,
    // which outranks normal.
    if (!isEnabled()) {
        painter.setOpacity(0.4);
        painter.drawPixmap(rect(), normal_);
        return;
    }
    painter.drawPixmap(rect(), isDown() ? pressed_ : underMouse() ? hover_ : normal_);
}

void PictureButton::enterEvent(QEnterEvent* event)
{
    QAbstractButton::enterEvent(event);
    // A repaint is needed because the drawn artwork depends on underMouse, which changes on
    // entering and leaving.
    update();
}

void PictureButton::leaveEvent(QEvent* event)
{
    QAbstractButton::leaveEvent(event);
    update();
}

ClickArea::ClickArea(const QString& objectName, QWidget* parent) : QWidget(parent)
{
    setObjectName(objectName);
    setCursor(Qt::PointingHandCursor);
}

void ClickArea::mouseReleaseEvent(QMouseEvent* event)
{
    // A release outside the widget emits nothing, so the user can cancel by dragging away before
    // letting go.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit released();
}

}  // namespace pixavo::window_common
