/*
 * Keeps the queue as a vector of rows, each holding its cell texts and a status, with a count of
 * how many rows carry each path. data serves the view: decoded text for the display role, the
 * status icon for the status column, alternating backgrounds from rowBackground and one text
 * colour. appendEntry and setCellText on the path column keep the path counts up to date, and
 * clearRows empties both stores in one model reset. appendRow adds a row whose empty path is never
 * counted.
 */
#include "image_list/image_list_model.h"

#include "assets/ui/ui_assets.h"
#include "image_list/list_texts.h"

#include <QFile>

namespace pixavo::image_list {

namespace {

// Returned by reference for rows or columns out of range, so it needs static lifetime.
const std::string kEmpty;

QString displayText(int column, const std::string& text)
{
    // Paths and names come from the file system and keep its encoding; the other cells are ours.
    if (column == kNameColumn || column == kPathColumn) return QFile::decodeName(QByteArray::fromStdString(text));
    return QString::fromStdString(text);
}

}  // namespace

ImageListModel::ImageListModel(QObject* parent) : QAbstractTableModel(parent) {}

int ImageListModel::rowCount(const QModelIndex& parent) const
{
    // A flat table: a valid parent index has no children.
    return parent.isValid() ? 0 : int(rows_.size());
}

int ImageListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : kColumnCount;
}

QVariant ImageListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || !validRow(index.row())) return {};
    const Row& row = rows_[std::size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole:
        // The status column has no text, only its decoration.
        if (index.column() == kStatusColumn) return {};
        return displayText(index.column(), row.cells[std::size_t(index.column())]);
    case Qt::DecorationRole:
        return index.column() == kStatusColumn ? QVariant(statusIcon(row.status)) : QVariant();
    case Qt::BackgroundRole:
        // The colour depends only on the row's index: row 3 gets odd_.
        return rowBackground(index.row(), even_, odd_);
    case Qt::ForegroundRole:
        return text_;
    default:
        return {};
    }
}

QVariant ImageListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    static const char* const kTitles[kColumnCount] = {"状态", "文件名", "格式", "尺寸", "大小", "文件路径"};
    // Titles are given only for horizontal sections in the display role.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= kColumnCount) return {};
    return QString::fromUtf8(kTitles[section]);
}

int ImageListModel::appendRow()
{
    const int row = int(rows_.size());
    // Changing rows_ between begin and end is what lets attached views insert the row.
    beginInsertRows({}, row, row);
    rows_.emplace_back();
    endInsertRows();
    return row;
}

int ImageListModel::appendEntry(std::string name, std::string format, std::string sizeText, std::string path)
{
    const int row = int(rows_.size());
    Row entry;
    entry.cells[kNameColumn] = std::move(name);
    entry.cells[kFormatColumn] = std::move(format);
    entry.cells[kSizeColumn] = std::move(sizeText);
    entry.cells[kPathColumn] = std::move(path);
    // The path is counted before the row is inserted; two rows with the same path leave a count of
    // 2.
    indexPath(entry.cells[kPathColumn], +1);
    beginInsertRows({}, row, row);
    rows_.push_back(std::move(entry));
    endInsertRows();
    return row;
}

const std::string& ImageListModel::cellText(int row, int column) const
{
    if (!validRow(row) || column < 0 || column >= kColumnCount) return kEmpty;
    return rows_[std::size_t(row)].cells[std::size_t(column)];
}

void ImageListModel::setCellText(int row, int column, std::string text)
{
    if (!validRow(row) || column < 0 || column >= kColumnCount) return;
    std::string& cell = rows_[std::size_t(row)].cells[std::size_t(column)];
    if (column == kPathColumn) {
        // Taking the old path out before counting the new one keeps the counts right when a path
        // is set to itself: 1 → 0 → 1.
        indexPath(cell, -1);
        indexPath(text, +1);
    }
    cell = std::move(text);
    // Only the display role is reported, so the views repaint the text.
    emit dataChanged(index(row, column), index(row, column), {Qt::DisplayRole});
}

RowStatus ImageListModel::rowStatus(int row) const
{
    // Rows out of range read as Pending.
    return validRow(row) ? rows_[std::size_t(row)].status : RowStatus::Pending;
}

void ImageListModel::setRowStatus(int row, RowStatus status)
{
    if (!validRow(row)) return;
    rows_[std::size_t(row)].status = status;
    emit dataChanged(index(row, kStatusColumn), index(row, kStatusColumn), {Qt::DecorationRole});
}

void ImageListModel::clearRows()
{
    // A reset rather than row removals; ListThumbnailView counts each reset as a new generation.
    beginResetModel();
    rows_.clear();
    pathCounts_.clear();
    endResetModel();
}

bool ImageListModel::containsPath(const std::string& path) const
{
    return pathCounts_.count(path) != 0;
}

void ImageListModel::setRowColours(const QColor& even, const QColor& odd, const QColor& text)
{
    even_ = even;
    odd_ = odd;
    text_ = text;
    // The whole table is reported with no role list, so every role is refreshed.
    if (!rows_.empty()) emit dataChanged(index(0, 0), index(int(rows_.size()) - 1, kColumnCount - 1));
}

QPixmap ImageListModel::statusIcon(RowStatus status)
{
    static const char* const kNames[] = {"status-pending", "status-done", "status-failed", "status-converting"};
    const int index = int(status);
    // Any status outside the four names gives a null pixmap.
    if (index < 0 || index > 3) return {};
    // Drawn once per pixel density and kept, so painting thousands of rows draws each icon once.
    return ui_assets::artwork(QString::fromLatin1(kNames[index]));
}

void ImageListModel::indexPath(const std::string& path, int delta)
{
    // Empty paths are never counted, so containsPath of an empty string is false.
    if (path.empty()) return;
    // A missing path is first added with 0; any count that drops to 0 or below is erased, so the
    // map only holds paths with a positive count. Removing an absent path goes 0 → -1 → erased.
    auto [entry, inserted] = pathCounts_.try_emplace(path, 0);
    entry->second += delta;
    if (entry->second <= 0) pathCounts_.erase(entry);
}

}  // namespace pixavo::image_list
