#pragma once
// The image list control `超级列表框_图片文件`: a report view of the rows with their status icons,
// alternating row colours, the column-title picture and the vertical scroll bar shown only while
// it has the focus, and its own commands (open a row on double-click). Every operation runs on
// the GUI thread.

#include "image_list/image_list_model.h"
#include "window_common/shell.h"

#include <QTreeView>

#include <atomic>
#include <string>

namespace pixavo::image_list {

class ImageList final : public QTreeView {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ImageList)

public:
    static constexpr int kIconSize = 25;
    static constexpr int kColumnWidths[kColumnCount] = {40, 300, 50, 100, 100, 0};

    ImageList(window_common::Shell& shell, QWidget* parent);

    ImageListModel& rows() { return *model_; }
    const ImageListModel& rows() const { return *model_; }

    int rowCount() const { return model_->rowCount(); }
    int appendRow() { return model_->appendRow(); }
    std::string cellText(int row, int column) const { return model_->cellText(row, column); }
    void setCellText(int row, int column, std::string text) { model_->setCellText(row, column, std::move(text)); }
    RowStatus rowStatus(int row) const { return model_->rowStatus(row); }
    void setRowStatus(int row, RowStatus status) { model_->setRowStatus(row, status); }
    void clearRows() { model_->clearRows(); }

    // Scrolls the list so that the row is in view.
    void ensureVisible(int row);
    // The current (selected) row, or -1.
    int selectedRow() const;
    // The row under the mouse pointer, or -1.
    int hotRow() const;
    // Top edge of the row inside the list's client area in pixels; negative when scrolled above
    // it. Rows beyond the last one get the place they would have.
    int rowTop(int row) const;
    // The pitch between consecutive rows in pixels; the same with or without rows.
    int rowHeight() const;

    // Set while a conversion run uses the rows: adding and clearing are refused then.
    void setConversionRunning(bool running) { conversionRunning_.store(running); }
    bool conversionRunning() const { return conversionRunning_.load(); }

    // The column-title picture above the list, shown while the list has the focus and rows.
    void setHeaderPicture(QWidget* picture) { headerPicture_ = picture; }

    // Double-click command: opens the selected row's file with its associated program.
    void openSelectedRow();

signals:
    void focusLost();
    void leftButtonPressed();
    // A right-click, after the list has selected the row under the pointer.
    void rightClicked();

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    void clearRowSelection();

    window_common::Shell& shell_;
    ImageListModel* model_;
    QWidget* headerPicture_ = nullptr;
    std::atomic<bool> conversionRunning_{false};
};

// Gives the rows their alternating backgrounds (`even` for rows 0, 2, …, `odd` for rows 1, 3, …)
// with the list's own text colour in every cell, and repaints the list.
void installRowColours(ImageList& list, const QColor& even, const QColor& odd);

}  // namespace pixavo::image_list
