/*
 * A QLineEdit that screens what is typed and can carry spin buttons. Key presses and input-method
 * commits go through acceptsTyped, which checks each character and the room maxLength_ leaves.
 * Paste is only cut to that room. setSpinRange builds the two tool buttons on its first call;
 * later calls only change the range. stepBy reads the text, steps in 64-bit arithmetic and clamps.
 * resizeEvent keeps the buttons pinned to the right edge.
 */
#include "settings_window/number_box.h"

#include "settings_store/config_file.h"

#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QToolButton>

#include <algorithm>

namespace pixavo::settings_window {

namespace {

// Width in pixels of the spin-button column, also reserved as the text's right margin so text
// never runs under the buttons.
constexpr int kSpinWidth = 14;

}  // namespace

bool acceptsTypedCharacter(NumberChars chars, QChar c)
{
    // Characters below 32, such as backspace, tab or return, pass so editing keys still reach
    // QLineEdit.
    if (c.unicode() < 32) return true;
    if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) return true;
    if (c == QLatin1Char('-')) return true;
    return chars == NumberChars::Decimal && c == QLatin1Char('.');
}

std::int32_t readNumber(const QString& text)
{
    return settings_store::readInteger(text.toStdString());
}

NumberBox::NumberBox(const QString& objectName, NumberChars chars, int maxLength, QWidget* parent)
    : QLineEdit(parent), chars_(chars), maxLength_(maxLength)
{
    setObjectName(objectName);
    // Dropped text would bypass the filter and the length.
    setAcceptDrops(false);
}

void NumberBox::setSpinRange(int minimum, int maximum)
{
    // The range is replaced on every call, but the buttons are built only while up_ is still null.
    range_ = {minimum, maximum};
    if (!up_) {
        up_ = new QToolButton(this);
        up_->setObjectName(QStringLiteral("spinUp"));
        up_->setArrowType(Qt::UpArrow);
        down_ = new QToolButton(this);
        down_->setObjectName(QStringLiteral("spinDown"));
        down_->setArrowType(Qt::DownArrow);
        for (QToolButton* button : {up_, down_}) {
            // NoFocus leaves keyboard focus in the text when a button is clicked; auto-repeat
            // keeps stepping while a button is held.
            button->setFocusPolicy(Qt::NoFocus);
            button->setAutoRepeat(true);
            button->setCursor(Qt::ArrowCursor);
        }
        connect(up_, &QToolButton::clicked, this, [this] { stepBy(1); });
        connect(down_, &QToolButton::clicked, this, [this] { stepBy(-1); });
        setTextMargins(0, 0, kSpinWidth, 0);
        placeSpinButtons();
    }
}

void NumberBox::setValue(std::int32_t value)
{
    setText(QString::number(value));
}

void NumberBox::stepBy(int steps)
{
    if (!range_) return;
    // The 64-bit sum cannot overflow at the int32 limits. Text "400" with range 0–360 and +1 gives
    // 401, clamped to 360.
    const std::int64_t moved = std::int64_t(value()) + steps;
    setValue(std::int32_t(std::clamp<std::int64_t>(moved, range_->first, range_->second)));
}

bool NumberBox::acceptsTyped(const QString& typed) const
{
    for (QChar c : typed)
        if (!acceptsTypedCharacter(chars_, c)) return false;
    // Selected text will be replaced, so it counts as free room. maxLength 3 with "120" shown and
    // "20" selected leaves 3 − 3 + 2 = 2.
    const int room = maxLength_ - int(text().size()) + int(selectedText().size());
    return int(typed.size()) <= room;
}

void NumberBox::keyPressEvent(QKeyEvent* event)
{
    // Up and Down step only with a spin range; otherwise they go to QLineEdit as usual.
    if (range_ && (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down)) {
        stepBy(event->key() == Qt::Key_Up ? 1 : -1);
        return;
    }
    if (event->matches(QKeySequence::Paste)) {
        // Pasted text is not filtered, only cut to the room left.
        const int room = maxLength_ - int(text().size()) + int(selectedText().size());
        const QString pasted = QApplication::clipboard()->text();
        if (room > 0 && !pasted.isEmpty()) insert(pasted.left(room));
        return;
    }
    const QString typed = event->text();
    // Keys whose text is empty or only control characters, such as arrows or backspace, skip the
    // filter, and so do Ctrl or Meta shortcuts.
    const bool printable = std::any_of(typed.begin(), typed.end(), [](QChar c) { return c.unicode() >= 32; });
    if (printable && !(event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)) && !acceptsTyped(typed)) return;
    QLineEdit::keyPressEvent(event);
}

void NumberBox::inputMethodEvent(QInputMethodEvent* event)
{
    // Text composed with an input method is typed too: a refused commit is dropped, the
    // composition itself goes on.
    if (!event->commitString().isEmpty() && !acceptsTyped(event->commitString())) {
        // Rebuilt with only the preedit string and attributes, so the refused commit never reaches
        // the text.
        QInputMethodEvent withoutCommit(event->preeditString(), event->attributes());
        QLineEdit::inputMethodEvent(&withoutCommit);
        return;
    }
    QLineEdit::inputMethodEvent(event);
}

void NumberBox::resizeEvent(QResizeEvent* event)
{
    QLineEdit::resizeEvent(event);
    placeSpinButtons();
}

void NumberBox::placeSpinButtons()
{
    if (!up_) return;
    // The up button gets the upper half and the down button the rest, so a height of 21 splits 10
    // and 11.
    const int half = height() / 2;
    up_->setGeometry(width() - kSpinWidth, 0, kSpinWidth, half);
    down_->setGeometry(width() - kSpinWidth, half, kSpinWidth, height() - half);
}

}  // namespace pixavo::settings_window
