#pragma once
// The rows of the image list: the only store of the queue. Each row holds its cell texts (byte
// strings) and its conversion status; rows are only appended, or removed all at once. An index
// of the paths stands beside the rows so the duplicate test of adding does not scan the list.
// GUI thread only: workers reach it through the main window.

#include "engine/conversion_worker.h"

#include <QAbstractTableModel>
#include <QColor>
#include <QPixmap>

#include <array>
#include <string>
#include <unordered_map>
#include <vector>

namespace pixavo::image_list {

enum Column : int {
    kStatusColumn = 0,      // no text; the status icon
    kNameColumn = 1,        // "IMG_01.jpg"
    kFormatColumn = 2,      // "jpg"
    kDimensionsColumn = 3,  // "1024*768", empty until read
    kSizeColumn = 4,        // "1.5 KB"
    kPathColumn = 5,        // the full path: the row's identity, never shown
    kColumnCount = 6,
};

using RowStatus = engine::RowStatus;

class ImageListModel final : public QAbstractTableModel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ImageListModel)

public:
    explicit ImageListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // A new row at the end with every cell empty and status Pending; returns its index.
    int appendRow();
    // A new row at the end with its texts and status Pending, in one step; returns its index.
    int appendEntry(std::string name, std::string format, std::string sizeText, std::string path);

    // Out-of-range rows and columns read as empty and ignore writes.
    const std::string& cellText(int row, int column) const;
    void setCellText(int row, int column, std::string text);
    RowStatus rowStatus(int row) const;
    void setRowStatus(int row, RowStatus status);
    void clearRows();

    // Whether a row has exactly this path (byte for byte).
    bool containsPath(const std::string& path) const;

    // Backgrounds of even and odd rows and the text colour of every cell.
    void setRowColours(const QColor& even, const QColor& odd, const QColor& text);

    // The 25 × 25 icon of a status.
    static QPixmap statusIcon(RowStatus status);

private:
    struct Row {
        RowStatus status = RowStatus::Pending;
        std::array<std::string, kColumnCount> cells;
    };

    bool validRow(int row) const { return row >= 0 && row < int(rows_.size()); }
    void indexPath(const std::string& path, int delta);

    std::vector<Row> rows_;
    std::unordered_map<std::string, int> pathCounts_;
    QColor even_{99, 99, 99};
    QColor odd_{105, 105, 105};
    QColor text_{Qt::white};
};

}  // namespace pixavo::image_list
