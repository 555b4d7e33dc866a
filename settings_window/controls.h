#pragma once
// The settings window's own small controls: the colour picker, the filled shapes of the position
// picker, and the text box whose click opens a file dialog.

#include <QAbstractButton>
#include <QLineEdit>
#include <QWidget>

#include <cstdint>

namespace pixavo::settings_window {

// Windows COLORREF order: red in the low byte (0x00BBGGRR), as the settings record stores colours.
QColor colorFromColorRef(std::int32_t colorRef);
std::int32_t colorRefFromColor(const QColor& color);

// A button showing a colour swatch; clicking it is the caller's business (a colour dialog). The
// value is kept as stored, high byte included, until a colour is picked.
class ColorPicker final : public QAbstractButton {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ColorPicker)

public:
    ColorPicker(const QString& objectName, QWidget* parent);

    std::int32_t colorRef() const { return colorRef_; }
    void setColorRef(std::int32_t colorRef);

signals:
    void colorChanged();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::int32_t colorRef_ = 0;
};

// A rectangle filled with one colour inside a thin border.
class ShapeBox final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ShapeBox)

public:
    ShapeBox(const QString& objectName, QWidget* parent);

    QColor fillColor() const { return fill_; }
    void setFillColor(const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor fill_ = Qt::white;
};

// A text box that reports a left-button release inside it.
class FileBox final : public QLineEdit {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FileBox)

public:
    FileBox(const QString& objectName, QWidget* parent);

signals:
    void released();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

}  // namespace pixavo::settings_window
