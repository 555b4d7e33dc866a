#pragma once
// The row highlight: a magenta outline from the list's left edge to the detail panel at the
// window's right edge, with the row's thumbnail and full path. It appears once the mouse has
// rested half a second on a row, then follows the mouse from row to row at once.

#include <QObject>
#include <QPoint>

class QLabel;
class QTextEdit;
class QTimer;
class QWidget;

namespace pixavo::image_list {
class ImageList;
class ThumbnailWorker;
}  // namespace pixavo::image_list
namespace pixavo::window_common {
class Shell;
}

namespace pixavo::main_window {

class RowPopup;

class RowHighlight final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RowHighlight)

public:
    // Builds the outline and the detail panel on `window`, over `list`, hidden.
    RowHighlight(QWidget* window, image_list::ImageList& list, const RowPopup& popup, window_common::Shell& shell);
    // Stops watching the list and the thumbnail.
    ~RowHighlight() override;

    // At start-up: the row pitch measured from the list's layout, and the panel put at the
    // window's right edge.
    void placeOnWindow();
    // Where the thumbnails come from; none shows no highlight.
    void setThumbnails(const image_list::ThumbnailWorker* thumbnails) { thumbnails_ = thumbnails; }
    // Over the other controls of the window.
    void raise();

    // Puts the outline and the detail panel on the row; false when it does nothing or hides.
    bool showOnRow(int row);
    void hide();
    bool shown() const { return shown_; }
    int row() const { return row_; }
    // The row pitch of the list, as measured at start-up.
    int rowHeight() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void onListMouseMove(const QPoint& position);
    void onHoverDelayElapsed();
    void onListWheel();
    void openHighlightedFile();

    QWidget* window_;
    image_list::ImageList& list_;
    const RowPopup& popup_;
    window_common::Shell& shell_;
    const image_list::ThumbnailWorker* thumbnails_ = nullptr;

    QWidget* top_;           // 外形框_跟随高亮条上
    QWidget* bottom_;        // 外形框_跟随高亮条下
    QWidget* left_;          // 外形框_跟随高亮条左; its height is the row pitch
    QWidget* detailPanel_;   // 外形框_高亮详细信息
    QLabel* previewBoard_;   // 画板_预览图
    QTextEdit* detailText_;  // 编辑框_高亮详细信息1
    QTimer* hoverDelay_;     // 时钟_延时显示高亮条

    bool shown_ = false;
    int row_ = -1;
    int pendingRow_ = -1;
    QPoint pendingPosition_;  // screen pixels
};

}  // namespace pixavo::main_window
