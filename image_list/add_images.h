#pragma once
// Adding pictures to the list: the open-file dialog and the routine every way of adding ends in.
// Files reach the list as a path list text: full paths joined by ";", none after the last.

#include "about/shell.h"
#include "image_list/image_list.h"

#include <string>
#include <string_view>

class QWidget;

namespace pixavo::image_list {

// Pairs of description and pattern list, all separated by "|".
inline constexpr std::string_view kOpenDialogFilter =
    "全部图片|*.jpg;*.jpeg;*.bmp;*.png;*.gif;*.tif;*.tiff|JPEG图片|*.jpg;*.jpeg|BMP位图|*.bmp|PNG图片|*.png|"
    "GIF图片|*.gif|TIFF图片|*.tif;*.tiff|所有文件|*.*";

// The filter text in Qt's form: "全部图片 (*.jpg *.jpeg …)", one entry per pair, in order. A
// trailing description without patterns is dropped.
QStringList dialogFilters(std::string_view filterText);

// Asks for files with the shell's open-file dialog (the filter's first pair selected). Returns
// the chosen file's path, or with `multiple` the path list text in the dialog's order; empty
// when cancelled.
std::string openFileDialog(about::Shell& shell, QWidget* owner, bool multiple, const QString& title,
                           std::string_view filter, const std::string& initialFolder = {});

// Appends a Pending row for every path of the text that has an allowed extension (any letter
// case), is a file of more than 0 bytes and is not yet in the list (compared byte for byte,
// rows added by this call included). Everything else is skipped without a word. Nothing is
// added while a conversion run uses the list, and adding stops when one starts meanwhile. The
// GUI keeps handling events between rows.
void addImageFiles(ImageList& list, const std::string& pathListText);

}  // namespace pixavo::image_list
