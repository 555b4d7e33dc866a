#pragma once
// The window's controls drawn from artwork: a button with normal, hover and pressed faces, and an
// invisible click area.

#include <QAbstractButton>
#include <QPixmap>

namespace pixavo::window_common {

class PictureButton final : public QAbstractButton {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PictureButton)

public:
    // Faces from the artwork "<artwork>-normal", "-hover" and "-pressed"; a disabled button shows
    // its normal face dimmed. It takes no keyboard focus: a click leaves the focus where it was.
    PictureButton(const QString& objectName, const QString& artwork, QWidget* parent);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QPixmap normal_, hover_, pressed_;
};

// A transparent area that reports a left-button release over it.
class ClickArea final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ClickArea)

public:
    ClickArea(const QString& objectName, QWidget* parent);

signals:
    void released();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

}  // namespace pixavo::window_common
