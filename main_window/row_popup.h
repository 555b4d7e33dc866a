#pragma once
// The row popup: a borderless window as wide as the image list that grows out of a right-clicked
// row (downward when it fits above the list's bottom edge, otherwise upward) while it fades in,
// offers three commands on the row's file, and shrinks and fades out when it loses the focus,
// after a command, or when the mouse moves over the main window's background.

#include "window_common/shell.h"

#include <QRect>
#include <QTimer>
#include <QWidget>

#include <string>

namespace pixavo::window_common {
class PictureButton;
}

namespace pixavo::main_window {

// Where a popup for a row goes, in screen pixels.
struct PopupPlacement {
    int left = 0;
    int width = 0;
    int rowTop = 0;     // the row's top edge
    int rowHeight = 0;  // the row pitch
    bool downward = true;
};

// The placement for a row whose top edge is `rowTopInList` inside a list at `list` (screen
// coordinates): downward when the popup's full height fits between the row's bottom edge and the
// list's bottom edge.
PopupPlacement placeRowPopup(const QRect& list, int rowTopInList, int rowHeight);

// The popup's geometry at height `height`: downward its top stays on the row's bottom edge,
// upward its bottom edge stays on the row's top edge.
QRect popupGeometry(const PopupPlacement& placement, int height);

class RowPopup final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RowPopup)

public:
    static constexpr int kHeight = 100;
    static constexpr int kFadeStepMs = 10;

    // A hidden, fully transparent window owned by `mainWindow`; the commands act with it as owner.
    RowPopup(window_common::Shell& shell, QWidget* mainWindow);

    // Opens the popup for a row's file: an open popup is put away at once, then the popup is
    // shown one pixel high at the row, takes the focus, and starts growing 100 ms later.
    void openRowPopup(const std::string& path, const PopupPlacement& placement);
    // Starts the fade-out when the popup is visible and not already fading out.
    void closeRowPopup();
    void startRowPopupFadeOut();

    const std::string& popupRowPath() const { return popupRowPath_; }
    const PopupPlacement& placement() const { return placement_; }
    bool fadingOut() const { return popupFadingOut_; }

protected:
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void fadeInRowPopup();
    void fadeOutRowPopup();
    void fadeStep();
    // Ends any fade, the popup left transparent where it is.
    void stopFades();
    void hideNow();

    window_common::Shell& shell_;
    QWidget* mainWindow_;
    window_common::PictureButton* open_;
    window_common::PictureButton* showInFolder_;
    window_common::PictureButton* properties_;
    QTimer fadeInTimer_{this};   // 时钟_淡入菜单
    QTimer fadeOutTimer_{this};  // 时钟_淡出菜单
    QTimer stepTimer_{this};     // paces the steps of a running fade

    std::string popupRowPath_;
    PopupPlacement placement_;
    bool popupFadingOut_ = false;
    std::vector<int> steps_;  // alpha values still to show in the running fade
    std::size_t nextStep_ = 0;
    bool fadeIn_ = true;
};

}  // namespace pixavo::main_window
