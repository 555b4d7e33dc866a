#pragma once
// The settings window's number boxes: a line edit that filters typed characters, limits the
// length of what is typed, and optionally carries spin buttons that step the value inside a
// range. A value typed beyond the range is kept as it is: only the spin buttons clamp.

#include <QLineEdit>

#include <cstdint>
#include <optional>

class QToolButton;

namespace pixavo::settings_window {

enum class NumberChars {
    Integer,  // digits and "-"
    Decimal,  // digits, "-" and "."
};

// Whether a typed character passes the filter. Control characters (below 32) always pass; the
// position of a "-" or "." is not checked.
bool acceptsTypedCharacter(NumberChars chars, QChar c);

// The number a box's text reads as: leading blanks, an optional sign and the leading digits;
// reading stops at the first other character ("1.5" reads 1), and no digits read 0.
std::int32_t readNumber(const QString& text);

class NumberBox final : public QLineEdit {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(NumberBox)

public:
    // `maxLength` limits typed and keyboard-pasted text only; texts set by the program are kept
    // whole, as a stored value must show unchanged.
    NumberBox(const QString& objectName, NumberChars chars, int maxLength, QWidget* parent);

    // Adds the spin buttons, stepping by 1 inside minimum … maximum.
    void setSpinRange(int minimum, int maximum);
    bool hasSpinButtons() const { return range_.has_value(); }
    int spinMinimum() const { return range_ ? range_->first : 0; }
    int spinMaximum() const { return range_ ? range_->second : 0; }

    std::int32_t value() const { return readNumber(text()); }
    // Plain decimal text.
    void setValue(std::int32_t value);
    // What a spin button press does: the value read, moved by `steps` and clamped to the range.
    void stepBy(int steps);

    QToolButton* spinUpButton() const { return up_; }
    QToolButton* spinDownButton() const { return down_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeSpinButtons();
    // Whether typed `text` passes the filter and fits in the room the current text leaves.
    bool acceptsTyped(const QString& text) const;

    NumberChars chars_;
    int maxLength_;
    std::optional<std::pair<int, int>> range_;
    QToolButton* up_ = nullptr;
    QToolButton* down_ = nullptr;
};

}  // namespace pixavo::settings_window
