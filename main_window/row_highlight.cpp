// The row highlight: a magenta outline from the list's left edge to the detail panel at the
// window's right edge, with the row's thumbnail and full path. It appears once the mouse has
// rested half a second on a row, then follows the mouse from row to row at once.
#include "main_window/main_window.h"

#include "main_window/row_popup.h"

#include <QApplication>
#include <QCursor>
#include <QFile>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTextEdit>

namespace pixavo::main_window {

namespace {

constexpr int kHoverDelayMs = 500;
// The thumbnail is centred across the panel and within its top 140 pixels.
constexpr int kBoardAreaHeight = 140;

}  // namespace

void MainWindow::connectHighlight()
{
    hoverDelayTimer_->setSingleShot(true);
    connect(hoverDelayTimer_, &QTimer::timeout, this, &MainWindow::onHoverDelayElapsed);
    imageList_->viewport()->installEventFilter(this);
    previewBoard_->installEventFilter(this);
    // The bars lie over the row's edge: the list keeps getting the mouse under them.
    for (QWidget* bar : {highlightTop_, highlightBottom_, highlightLeft_})
        bar->setAttribute(Qt::WA_TransparentForMouseEvents);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == imageList_->viewport()) {
        if (event->type() == QEvent::MouseMove)
            onListMouseMove(static_cast<QMouseEvent*>(event)->position().toPoint());
        else if (event->type() == QEvent::Wheel)
            onListWheel();
    } else if (watched == previewBoard_ && event->type() == QEvent::MouseButtonRelease &&
               static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        openHighlightedFile();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void MainWindow::onListMouseMove(const QPoint& position)
{
    // The hot row: the row under the pointer, by a hit test at its position in the viewport.
    const QModelIndex index = imageList_->viewport()->rect().contains(position) ? imageList_->indexAt(position)
                                                                                   : QModelIndex();
    const int hot = index.isValid() ? index.row() : -1;
    if (hot < 0) return;
    if (highlightShown_) {
        showHighlight(hot);
        return;
    }
    hoverDelayTimer_->stop();
    pendingHoverPosition_ = QCursor::pos();
    pendingHoverRow_ = hot;
    hoverDelayTimer_->start(kHoverDelayMs);
}

void MainWindow::onHoverDelayElapsed()
{
    hoverDelayTimer_->stop();
    // Only a pointer that has stood still since the last move shows the highlight.
    if (QCursor::pos() == pendingHoverPosition_) showHighlight(pendingHoverRow_);
}

void MainWindow::onListWheel()
{
    if (!highlightShown_) return;
    // Posted, so it arrives after the list has scrolled: the outline moves to the row now under
    // the pointer.
    QWidget* viewport = imageList_->viewport();
    const QPoint global = QCursor::pos();
    QApplication::postEvent(viewport, new QMouseEvent(QEvent::MouseMove, viewport->mapFromGlobal(global), global,
                                                      Qt::NoButton, Qt::NoButton, Qt::NoModifier));
}

bool MainWindow::showHighlight(int row)
{
    if (row < 0 || rowPopup_->isVisible()) return false;
    const int y = imageList_->rowTop(row);
    // A row that is only partly visible gets no outline; the previous one stays.
    if (y < 0 || y + rowHeight() > imageList_->height() || row == highlightedRow_) return false;
    const std::optional<image_list::ThumbnailRecord> record = thumbnails_ ? thumbnails_->record(row) : std::nullopt;
    if (!record) {
        hideHighlight();
        return false;
    }
    highlightedRow_ = row;
    const int top = imageList_->y() + y;
    highlightTop_->move(highlightTop_->x(), top);
    highlightLeft_->move(highlightLeft_->x(), top);
    highlightBottom_->move(highlightBottom_->x(), top + rowHeight() - 1);
    if (!highlightShown_) {
        for (QWidget* shape : {highlightLeft_, highlightTop_, highlightBottom_, detailPanel_}) shape->show();
        highlightShown_ = true;
        imageList_->setFocus(Qt::MouseFocusReason);
    }
    previewBoard_->setGeometry((detailPanel_->width() - record->thumbWidth) / 2,
                               (kBoardAreaHeight - record->thumbHeight) / 2, record->thumbWidth,
                               record->thumbHeight);
    if (record->bitmap.isNull())
        previewBoard_->clear();
    else
        previewBoard_->setPixmap(QPixmap::fromImage(record->bitmap));
    detailText_->setPlainText(
        QFile::decodeName(QByteArray::fromStdString(imageList_->cellText(row, image_list::kPathColumn))));
    return true;
}

void MainWindow::openHighlightedFile()
{
    if (highlightedRow_ >= 0) shell_.openUrl(this, imageList_->cellText(highlightedRow_, image_list::kPathColumn));
    hideHighlight();
}

}  // namespace pixavo::main_window
