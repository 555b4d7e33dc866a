/*
 * Implements the image list view on top of ImageListModel. drawRow fills each row with its model
 * colour and the selection tint, then has RowDelegate paint every shown cell: the status icon
 * centred, or elided text. Focus events show the header picture and the scroll bar and hide them
 * again. Mouse events clear the selection on a click beside the rows and open the selected file on
 * a double-click. The constructor fixes the columns, hides the path column and the header, and
 * turns the scroll bars off.
 */
#include "image_list/image_list.h"

#include "window_common/program_font.h"

#include <QContextMenuEvent>
#include <QCursor>
#include <QHeaderView>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>

#include <algorithm>

namespace pixavo::image_list {

namespace {

// rowHeight adds this to the larger of the icon and the font height: a 19-pixel font gives max(25,
// 19) + 7 = 32.
constexpr int kRowPadding = 7;  // above and below the 25-pixel icon, together
constexpr int kTextIndent = 6;
// On focus-in the scroll bar is only allowed when rowCount * rowHeight is above this: with
// 32-pixel rows, 11 rows (352) show it and 10 rows (320) do not.
constexpr int kListHeightForScrollBar = 322;
const QColor kListBackground(99, 99, 99);
// Alpha 90 of 255, painted over the row's background.
const QColor kSelection(242, 15, 151, 90);  // the accent over the row colour, text still legible

// Draws a cell's content over the row drawn by the list: the centred status icon, or the text
// cut with "…" when it does not fit.
class RowDelegate final : public QStyledItemDelegate {
public:
    RowDelegate(const ImageList& list, QObject* parent) : QStyledItemDelegate(parent), list_(list) {}

    // Every cell asks for the name column's width and the list's row height, so the rows keep the
    // pitch that rowHeight reports.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override
    {
        return {ImageList::kColumnWidths[kNameColumn], list_.rowHeight()};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const QRect cell = option.rect;
        if (index.column() == kStatusColumn) {
            const QPixmap icon = index.data(Qt::DecorationRole).value<QPixmap>();
            // The logical size is used for centring so that high-density pixmaps land in the same
            // place: a 25-pixel icon in the 40-pixel status column starts (40 - 25) / 2 = 7 pixels
            // in.
            const QSize size = icon.deviceIndependentSize().toSize();
            painter->drawPixmap(cell.x() + (cell.width() - size.width()) / 2,
                                cell.y() + (cell.height() - size.height()) / 2, icon);
            return;
        }
        // Leaves 6 pixels before the text and 2 after it; the elision below measures against this
        // narrower width.
        const QRect textRect = cell.adjusted(kTextIndent, 0, -2, 0);
        painter->setFont(option.font);
        painter->setPen(index.data(Qt::ForegroundRole).value<QColor>());
        const QString text = option.fontMetrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight,
                                                           textRect.width());
        painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
    }

private:
    const ImageList& list_;
};

}  // namespace

ImageList::ImageList(window_common::Shell& shell, QWidget* parent)
    : QTreeView(parent), shell_(shell), model_(new ImageListModel(this))
{
    setObjectName(QStringLiteral("超级列表框_图片文件"));
    setFont(window_common::programFont(14));
    QPalette colours = palette();
    colours.setColor(QPalette::Base, kListBackground);
    colours.setColor(QPalette::Window, kListBackground);
    colours.setColor(QPalette::Text, Qt::white);
    setPalette(colours);
    setAutoFillBackground(true);

    setModel(model_);
    // The delegate keeps a reference to the list for rowHeight and is deleted along with it.
    setItemDelegate(new RowDelegate(*this, this));
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    // Both bars start off; only focusInEvent ever turns the vertical one on, and focusOutEvent
    // turns it off again.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    setMouseTracking(true);
    setAcceptDrops(false);  // files dropped here belong to the main window
    setHeaderHidden(true);
    header()->setStretchLastSection(false);
    header()->setSectionResizeMode(QHeaderView::Fixed);
    // The path column has width 0 and is also hidden, so it never takes space.
    for (int column = 0; column < kColumnCount; ++column) setColumnWidth(column, kColumnWidths[column]);
    setColumnHidden(kPathColumn, true);
    verticalScrollBar()->setStyleSheet(QStringLiteral(
        "QScrollBar:vertical { background: rgb(72, 72, 72); width: 10px; margin: 0; }"
        "QScrollBar::handle:vertical { background: rgb(160, 160, 160); min-height: 24px; border-radius: 4px; margin: 1px; }"
        "QScrollBar::handle:vertical:hover { background: rgb(242, 15, 151); }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }"));
}

void ImageList::ensureVisible(int row)
{
    // Out-of-range rows are ignored rather than scrolled to.
    if (row >= 0 && row < rowCount()) scrollTo(model_->index(row, kNameColumn), QAbstractItemView::EnsureVisible);
}

int ImageList::selectedRow() const
{
    const QModelIndexList selected = selectionModel()->selectedRows();
    // Single selection means at most one row is selected; otherwise -1.
    return selected.isEmpty() ? -1 : selected.first().row();
}

int ImageList::hotRow() const
{
    // The pointer is read from the cursor, not from an event, and a point outside the viewport
    // gives -1 even when it is over the list's frame.
    const QPoint position = viewport()->mapFromGlobal(QCursor::pos());
    if (!viewport()->rect().contains(position)) return -1;
    const QModelIndex index = indexAt(position);
    return index.isValid() ? index.row() : -1;
}

int ImageList::rowTop(int row) const
{
    // Beyond the rows, the result counts pitches from the topmost visible row: with 32-pixel rows,
    // row 3 at the top and 15 rows, row 20 gives (20 - 3) * 32 = 544. An invalid indexAt result is
    // clamped to 0 by std::max.
    if (row >= 0 && row < rowCount()) return visualRect(model_->index(row, kNameColumn)).top();
    const int firstRow = rowCount() > 0 ? indexAt(QPoint(0, 0)).row() : 0;
    return (row - std::max(firstRow, 0)) * rowHeight();
}

int ImageList::rowHeight() const
{
    // This depends only on the font and the icon size, so an empty list reports the same pitch.
    return std::max(kIconSize, QFontMetrics(font()).height()) + kRowPadding;
}

void ImageList::openSelectedRow()
{
    const int row = selectedRow();
    if (row < 0) return;
    // The hidden path cell is the file to open, with the list's window as owner; the window is
    // repainted after the shell call returns.
    shell_.openUrl(window(), cellText(row, kPathColumn));
    window()->update();
}

void ImageList::focusInEvent(QFocusEvent* event)
{
    QTreeView::focusInEvent(event);
    // With no rows, neither the header picture nor the scroll bar appears.
    if (rowCount() == 0) return;
    if (headerPicture_) headerPicture_->show();
    if (rowCount() * rowHeight() > kListHeightForScrollBar) setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
}

void ImageList::focusOutEvent(QFocusEvent* event)
{
    QTreeView::focusOutEvent(event);
    // The signal goes out before the header picture is hidden; the scroll bar is forced off
    // whatever the row count.
    emit focusLost();
    if (headerPicture_) headerPicture_->hide();
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

void ImageList::mousePressEvent(QMouseEvent* event)
{
    // Emitted before the base class handles the press, so listeners hear of it before the
    // selection changes.
    if (event->button() == Qt::LeftButton) emit leftButtonPressed();
    // Clearing first means a press below the last row leaves nothing selected.
    if (!indexAt(event->position().toPoint()).isValid()) clearRowSelection();
    QTreeView::mousePressEvent(event);
}

void ImageList::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (!indexAt(event->position().toPoint()).isValid()) clearRowSelection();
    QTreeView::mouseDoubleClickEvent(event);
    // This runs after the base class, so it opens the row the double-click selected; on empty
    // space the selection was cleared and nothing opens.
    if (event->button() == Qt::LeftButton) openSelectedRow();
}

void ImageList::clearRowSelection()
{
    // As in a report list, a click beside the rows leaves no row selected.
    clearSelection();
    // The current index is reset as well; NoUpdate keeps this call from touching the selection
    // again.
    selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
}

void ImageList::contextMenuEvent(QContextMenuEvent* event)
{
    // Accepting keeps the event from reaching the parent; the list shows no menu of its own, and
    // listeners of rightClicked decide what to show.
    event->accept();
    emit rightClicked();
}

void ImageList::paintEvent(QPaintEvent* event)
{
    // The base view paints first; the hint text is drawn over it only when there are no rows.
    QTreeView::paintEvent(event);
    if (rowCount() > 0) return;
    // An empty list says how to fill it.
    QPainter painter(viewport());
    painter.setFont(window_common::programFont(14));
    painter.setPen(QColor(200, 200, 206));
    painter.drawText(viewport()->rect(), Qt::AlignCenter, QStringLiteral("请添加或拖拉需要转换的图片文件到列表"));
}

void ImageList::drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // The whole row, the strip right of the last column included, takes the row's colour; the
    // cells only draw their content on it. No focus frame: the selection tint is enough.
    const int row = index.row();
    // The fill covers option.rect, which spans the whole row, so the background also runs past the
    // last column.
    painter->fillRect(option.rect, index.data(Qt::BackgroundRole).value<QColor>());
    // With row selection every column is selected together, so checking the name column is enough.
    const bool selected = selectionModel()->isSelected(model_->index(row, kNameColumn));
    if (selected) painter->fillRect(option.rect, kSelection);
    QStyleOptionViewItem cell = option;
    // The state is replaced outright, so the delegate never sees focus or hover flags.
    cell.state = selected ? QStyle::State_Selected : QStyle::State_None;
    // The path column is skipped; it is hidden and has no width.
    for (int column = 0; column < kPathColumn; ++column) {
        // Cell rectangles come from the columns' viewport positions, so they follow any horizontal
        // offset.
        cell.rect = QRect(columnViewportPosition(column), option.rect.y(), columnWidth(column), option.rect.height());
        itemDelegate()->paint(painter, cell, model_->index(row, column));
    }
}

void installRowColours(ImageList& list, const QColor& even, const QColor& odd)
{
    // The text colour is taken from the palette the constructor set.
    list.rows().setRowColours(even, odd, list.palette().color(QPalette::Text));
    list.viewport()->update();
}

}  // namespace pixavo::image_list
