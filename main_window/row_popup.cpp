#include "main_window/row_popup.h"

#include "window_common/fades.h"
#include "window_common/picture_button.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPainter>

#include <algorithm>

namespace pixavo::main_window {

PopupPlacement placeRowPopup(const QRect& list, int rowTopInList, int rowHeight)
{
    PopupPlacement placement;
    placement.left = list.left();
    placement.width = list.width();
    placement.rowTop = list.top() + rowTopInList;
    placement.rowHeight = rowHeight;
    const double overhang = double(placement.rowTop + rowHeight + RowPopup::kHeight) - double(list.top() + list.height());
    placement.downward = overhang <= 0.0000001;
    return placement;
}

QRect popupGeometry(const PopupPlacement& placement, int height)
{
    const int top = placement.downward ? placement.rowTop + placement.rowHeight : placement.rowTop - height;
    return {placement.left, top, placement.width, height};
}

RowPopup::RowPopup(window_common::Shell& shell, QWidget* mainWindow)
    : QWidget(mainWindow, Qt::Tool | Qt::FramelessWindowHint),
      shell_(shell),
      mainWindow_(mainWindow),
      open_(new window_common::PictureButton(QStringLiteral("图形按钮_打开"), QStringLiteral("popup-open"), this)),
      showInFolder_(new window_common::PictureButton(QStringLiteral("图形按钮_浏览所在文件夹"), QStringLiteral("popup-folder"), this)),
      properties_(new window_common::PictureButton(QStringLiteral("图形按钮_属性"), QStringLiteral("popup-properties"), this))
{
    setObjectName(QStringLiteral("窗口_行菜单"));
    setFocusPolicy(Qt::StrongFocus);
    open_->setGeometry(0, 3, 616, 30);
    showInFolder_->setGeometry(0, 35, 616, 30);
    properties_->setGeometry(0, 67, 616, 30);
    resize(616, kHeight);

    fadeInTimer_.setObjectName(QStringLiteral("时钟_淡入菜单"));
    fadeOutTimer_.setObjectName(QStringLiteral("时钟_淡出菜单"));
    for (QTimer* timer : {&fadeInTimer_, &fadeOutTimer_}) timer->setSingleShot(true);
    stepTimer_.setInterval(kFadeStepMs);
    connect(&fadeInTimer_, &QTimer::timeout, this, &RowPopup::fadeInRowPopup);
    connect(&fadeOutTimer_, &QTimer::timeout, this, &RowPopup::fadeOutRowPopup);
    connect(&stepTimer_, &QTimer::timeout, this, &RowPopup::fadeStep);

    connect(open_, &QAbstractButton::clicked, this, [this] {
        shell_.openUrl(mainWindow_, popupRowPath_);
        closeRowPopup();
    });
    connect(showInFolder_, &QAbstractButton::clicked, this, [this] {
        shell_.showInFileManager(mainWindow_, popupRowPath_);
        closeRowPopup();
    });
    connect(properties_, &QAbstractButton::clicked, this, [this] {
        shell_.showFileProperties(mainWindow_, popupRowPath_);
        closeRowPopup();
    });

    // Created hidden and fully transparent.
    setWindowOpacity(0.0);
    hide();
}

void RowPopup::openRowPopup(const std::string& path, const PopupPlacement& placement)
{
    if (path.empty()) return;
    popupRowPath_ = path;
    // Open already: it starts over where it is moved to, without being hidden, which would hand
    // the activation to the main window and back, and the report of that handing away, arriving
    // once it is shown again, would close it.
    if (isVisible()) stopFades();
    placement_ = placement;
    // Placed before it is shown, so it never flashes at its previous place.
    setGeometry(placement_.left, placement_.rowTop + placement_.rowHeight, placement_.width, 1);
    show();
    raise();
    activateWindow();
    setFocus(Qt::PopupFocusReason);
    QCoreApplication::processEvents();
    fadeInTimer_.start(100);
}

void RowPopup::closeRowPopup()
{
    if (!popupFadingOut_ && isVisible()) startRowPopupFadeOut();
}

void RowPopup::startRowPopupFadeOut()
{
    fadeInTimer_.stop();
    if (!popupFadingOut_ && isVisible()) {
        // A fade-in still growing the popup gives way to the fade-out.
        if (fadeIn_) stepTimer_.stop();
        fadeOutTimer_.start(80);
    }
}

void RowPopup::fadeInRowPopup()
{
    fadeInTimer_.stop();
    QCoreApplication::processEvents();
    if (!isVisible()) return;
    fadeIn_ = true;
    steps_ = window_common::alphaSteps(0, 10, 250);
    nextStep_ = 0;
    fadeStep();
    stepTimer_.start();
}

void RowPopup::fadeOutRowPopup()
{
    popupFadingOut_ = true;
    fadeOutTimer_.stop();
    QCoreApplication::processEvents();
    fadeIn_ = false;
    steps_ = window_common::alphaSteps(250, -15, 0);
    nextStep_ = 0;
    fadeStep();
    stepTimer_.start();
}

void RowPopup::fadeStep()
{
    // Other handlers run between steps; a popup put away meanwhile ends the fade.
    if (!isVisible() || nextStep_ >= steps_.size()) {
        stepTimer_.stop();
        if (fadeIn_) {
            if (isVisible()) setWindowOpacity(1.0);
        } else {
            hideNow();
        }
        return;
    }
    const int alpha = steps_[nextStep_++];
    setWindowOpacity(alpha / 255.0);
    // At least a pixel: a window of no height is taken off the screen and loses the focus.
    setGeometry(popupGeometry(placement_, std::max(1, window_common::popupHeightForAlpha(alpha))));
}

void RowPopup::stopFades()
{
    fadeInTimer_.stop();
    fadeOutTimer_.stop();
    stepTimer_.stop();
    setWindowOpacity(0.0);
    popupFadingOut_ = false;
}

void RowPopup::hideNow()
{
    stopFades();
    hide();
}

void RowPopup::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() != QEvent::ActivationChange) return;
    if (!isActiveWindow()) {
        startRowPopupFadeOut();
    } else if (fadeOutTimer_.isActive()) {
        // Activation changes arrive late: the main window's, from the click that opened the popup
        // again, may come after the popup was shown. Active again before its fade-out began, it
        // stays open, and a fade-in it cut short starts over.
        fadeOutTimer_.stop();
        if (windowOpacity() < 1.0) fadeInRowPopup();
    }
}

void RowPopup::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(30, 30, 34));
    painter.fillRect(QRect(0, 0, width(), 1), QColor(242, 15, 151));
    painter.fillRect(QRect(0, height() - 1, width(), 1), QColor(242, 15, 151));
}

}  // namespace pixavo::main_window
