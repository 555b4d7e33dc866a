/*
 * Puts a magenta outline and detail panel over the image list for the row under the pointer. The
 * window, list, popup and shell come in through the constructor; the event filter then passes
 * viewport mouse moves and wheel turns to the list handlers and a left-button release on the
 * preview to the opener. A move first arms a 500 ms single-shot timer with the pointer's screen
 * position, and the highlight shows only if the pointer is still there when it fires; while shown,
 * moves redraw it at once. placeOnWindow must run once the list is laid out, because the left
 * bar's height becomes the row pitch that rowHeight and showOnRow use. shown_ and row_ say what is
 * on screen, and hide resets both.
 */
#include "main_window/row_highlight.h"

#include "image_list/image_list.h"
#include "image_list/image_list_model.h"
#include "image_list/thumbnail_worker.h"
#include "main_window/row_popup.h"
#include "window_common/program_font.h"
#include "window_common/shell.h"

#include <QApplication>
#include <QCursor>
#include <QFile>
#include <QLabel>
#include <QMouseEvent>
#include <QTextEdit>
#include <QTimer>

namespace pixavo::main_window {

namespace {

// The time the pointer must rest, unmoved, before the highlight first appears.
constexpr int kHoverDelayMs = 500;
// The thumbnail is centred across the panel and within its top 140 pixels.
constexpr int kBoardAreaHeight = 140;

// Plain child widgets filled with the accent colour through the Window palette role;
// autoFillBackground is what makes Qt paint that role.
QWidget* accentShape(const QString& name, const QRect& geometry, QWidget* parent)
{
    auto* shape = new QWidget(parent);
    shape->setObjectName(name);
    shape->setGeometry(geometry);
    QPalette colours = shape->palette();
    colours.setColor(QPalette::Window, QColor(242, 15, 151));
    shape->setPalette(colours);
    shape->setAutoFillBackground(true);
    return shape;
}

}  // namespace

RowHighlight::RowHighlight(QWidget* window, image_list::ImageList& list, const RowPopup& popup,
                           window_common::Shell& shell)
    : QObject(window), window_(window), list_(list), popup_(popup), shell_(shell)
{
    // Starting geometry: the bars run from x 72 to 840, with the top at y 117, the bottom at 149
    // and the left bar 32 high. showOnRow moves the bars to the row and placeOnWindow moves the
    // panel to the right edge.
    top_ = accentShape(QStringLiteral("外形框_跟随高亮条上"), {72, 117, 768, 1}, window);
    bottom_ = accentShape(QStringLiteral("外形框_跟随高亮条下"), {72, 149, 768, 1}, window);
    left_ = accentShape(QStringLiteral("外形框_跟随高亮条左"), {72, 118, 1, 32}, window);
    detailPanel_ = accentShape(QStringLiteral("外形框_高亮详细信息"), {408, 118, 184, 322}, window);
    previewBoard_ = new QLabel(detailPanel_);
    previewBoard_->setObjectName(QStringLiteral("画板_预览图"));
    previewBoard_->setGeometry(11, 10, 160, 120);
    detailText_ = new QTextEdit(detailPanel_);
    detailText_->setObjectName(QStringLiteral("编辑框_高亮详细信息1"));
    detailText_->setGeometry(8, 242, 168, 72);
    detailText_->setReadOnly(true);
    detailText_->setFrameShape(QFrame::NoFrame);
    detailText_->setFont(window_common::programFont(12));
    detailText_->setStyleSheet(QStringLiteral("QTextEdit { background: rgb(242, 15, 151); color: white; }"));
    // Parented to the panel, so it is deleted along with the panel.
    hoverDelay_ = new QTimer(detailPanel_);
    hoverDelay_->setObjectName(QStringLiteral("时钟_延时显示高亮条"));

    hoverDelay_->setSingleShot(true);
    connect(hoverDelay_, &QTimer::timeout, this, &RowHighlight::onHoverDelayElapsed);
    // Filters on the viewport see mouse moves and wheel events before the list handles them.
    list_.viewport()->installEventFilter(this);
    previewBoard_->installEventFilter(this);
    // The bars lie over the row's edge: the list keeps getting the mouse under them.
    for (QWidget* bar : {top_, bottom_, left_}) bar->setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(&list_, &image_list::ImageList::leftButtonPressed, this, &RowHighlight::hide);
    connect(&list_, &image_list::ImageList::focusLost, this, &RowHighlight::hide);
}

RowHighlight::~RowHighlight()
{
    // Drops the list's connections and both filters, so neither the list nor the preview calls
    // back into this object once it is gone.
    list_.disconnect(this);
    list_.viewport()->removeEventFilter(this);
    previewBoard_->removeEventFilter(this);
}

void RowHighlight::placeOnWindow()
{
    // Measured from the list's layout, which needs no rows.
    left_->resize(1, list_.rowTop(1) - list_.rowTop(0));
    row_ = -1;
    hide();
    // Right-aligns the panel and keeps its y; on an 840-wide window the 184-wide panel lands at x
    // 656.
    detailPanel_->move(window_->width() - detailPanel_->width(), detailPanel_->y());
}

void RowHighlight::raise()
{
    for (QWidget* shape : {top_, bottom_, left_, detailPanel_}) shape->raise();
}

int RowHighlight::rowHeight() const
{
    // The left bar's height, which placeOnWindow set to the distance between the tops of rows 0
    // and 1.
    return left_->height();
}

bool RowHighlight::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == list_.viewport()) {
        if (event->type() == QEvent::MouseMove)
            onListMouseMove(static_cast<QMouseEvent*>(event)->position().toPoint());
        else if (event->type() == QEvent::Wheel)
            onListWheel();
    } else if (watched == previewBoard_ && event->type() == QEvent::MouseButtonRelease &&
               static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        // Consuming the release keeps it from the label; the file opens and the highlight hides.
        openHighlightedFile();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void RowHighlight::onListMouseMove(const QPoint& position)
{
    // The hot row: the row under the pointer, by a hit test at its position in the viewport.
    const QModelIndex index = list_.viewport()->rect().contains(position) ? list_.indexAt(position) : QModelIndex();
    const int hot = index.isValid() ? index.row() : -1;
    if (hot < 0) return;
    if (shown_) {
        showOnRow(hot);
        return;
    }
    // Each move restarts the countdown, so the timer fires only 500 ms after the last move.
    hoverDelay_->stop();
    pendingPosition_ = QCursor::pos();
    pendingRow_ = hot;
    hoverDelay_->start(kHoverDelayMs);
}

void RowHighlight::onHoverDelayElapsed()
{
    hoverDelay_->stop();
    // Only a pointer that has stood still since the last move shows the highlight.
    if (QCursor::pos() == pendingPosition_) showOnRow(pendingRow_);
}

void RowHighlight::onListWheel()
{
    if (!shown_) return;
    // Posted, so it arrives after the list has scrolled: the outline moves to the row now under
    // the pointer.
    QWidget* viewport = list_.viewport();
    const QPoint global = QCursor::pos();
    QApplication::postEvent(viewport, new QMouseEvent(QEvent::MouseMove, viewport->mapFromGlobal(global), global,
                                                      Qt::NoButton, Qt::NoButton, Qt::NoModifier));
}

bool RowHighlight::showOnRow(int row)
{
    if (row < 0 || popup_.isVisible()) return false;
    // y is in list coordinates. For a pitch of 32 on a list 320 high, a row at y 300 ends at 332,
    // past 320, so it is refused.
    const int y = list_.rowTop(row);
    // A row that is only partly visible gets no outline; the previous one stays.
    if (y < 0 || y + rowHeight() > list_.height() || row == row_) return false;
    // No worker or no record for the row hides the highlight rather than showing a stale
    // thumbnail.
    const std::optional<image_list::ThumbnailRecord> record = thumbnails_ ? thumbnails_->record(row) : std::nullopt;
    if (!record) {
        hide();
        return false;
    }
    row_ = row;
    // Turns list coordinates into window coordinates, which the bars' parent uses.
    const int top = list_.y() + y;
    top_->move(top_->x(), top);
    left_->move(left_->x(), top);
    bottom_->move(bottom_->x(), top + rowHeight() - 1);
    if (!shown_) {
        for (QWidget* shape : {left_, top_, bottom_, detailPanel_}) shape->show();
        shown_ = true;
        // Taking focus here lets a later focusLost from the list hide the highlight.
        list_.setFocus(Qt::MouseFocusReason);
    }
    // Centres the thumbnail: a 160 × 120 picture in the 184-wide panel sits at x 12, y 10.
    previewBoard_->setGeometry((detailPanel_->width() - record->thumbWidth) / 2,
                               (kBoardAreaHeight - record->thumbHeight) / 2, record->thumbWidth,
                               record->thumbHeight);
    if (record->bitmap.isNull())
        previewBoard_->clear();
    else
        previewBoard_->setPixmap(QPixmap::fromImage(record->bitmap));
    detailText_->setPlainText(QFile::decodeName(QByteArray::fromStdString(list_.cellText(row, image_list::kPathColumn))));
    return true;
}

void RowHighlight::hide()
{
    for (QWidget* shape : {left_, top_, bottom_, detailPanel_}) shape->hide();
    row_ = -1;
    shown_ = false;
}

void RowHighlight::openHighlightedFile()
{
    if (row_ >= 0) shell_.openUrl(window_, list_.cellText(row_, image_list::kPathColumn));
    hide();
}

}  // namespace pixavo::main_window
