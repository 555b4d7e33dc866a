#pragma once
// The open-file dialog as the windows use it: the program's filter texts and the shell's dialog
// behind them.

#include "platform/formats.h"
#include "window_common/shell.h"

#include <QStringList>

#include <string>
#include <string_view>
#include <vector>

class QWidget;

namespace pixavo::window_common {

// Pairs of description and pattern list, all separated by "|": every picture, each format of the
// table of formats, every file.
inline const std::string kOpenDialogFilter = platform::openDialogFilterText();

// The filter text in Qt's form: "全部图片 (*.jpg *.jpeg …)", one entry per pair, in order. A
// trailing description without patterns is dropped.
QStringList dialogFilters(std::string_view filterText);

// Asks for files with the shell's open-file dialog (the filter's first pair selected). Returns
// the chosen files' paths in the dialog's order (at most one without `multiple`); none when
// cancelled.
std::vector<std::string> openFileDialog(Shell& shell, QWidget* owner, bool multiple, const QString& title,
                           std::string_view filter, const std::string& initialFolder = {});

}  // namespace pixavo::window_common
