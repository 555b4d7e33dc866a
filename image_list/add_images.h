#pragma once
// Adding pictures to the list: the routine every way of adding ends in.
// Files reach the list as a path list text: full paths joined by ";", none after the last.

#include "image_list/image_list.h"

#include <string>
#include <string_view>

class QWidget;

namespace pixavo::image_list {

// Appends a Pending row for every path of the text that has an allowed extension (any letter
// case), is a file of more than 0 bytes and is not yet in the list (compared byte for byte,
// rows added by this call included). Everything else is skipped without a word. Nothing is
// added while a conversion run uses the list, and adding stops when one starts meanwhile. The
// GUI keeps handling events between rows.
void addImageFiles(ImageList& list, const std::string& pathListText);

}  // namespace pixavo::image_list
