#pragma once
// Adding pictures to the list: the routine every way of adding ends in. Paths travel as a list
// from the dialog or the drop, so any name a file may have (";" and "|" included) arrives whole.

#include "image_list/image_list.h"

#include <string>
#include <vector>

class QWidget;

namespace pixavo::image_list {

// Appends a Pending row, in order, for every path that has an allowed extension (any letter
// case), is a file of more than 0 bytes and is not yet in the list (compared byte for byte,
// rows added by this call included). Everything else is skipped without a word. Nothing is
// added while a conversion run uses the list, and adding stops when one starts meanwhile. The
// GUI keeps handling events between rows.
void addImageFiles(ImageList& list, const std::vector<std::string>& paths);

}  // namespace pixavo::image_list
