#pragma once
// The output-folder chooser: the shell's folder picker behind a busy flag.

#include "window_common/shell.h"

#include <QString>

#include <string>

class QWidget;

namespace pixavo::window_common {

// The chosen folder's full path (no trailing "/" except for the root), or an empty text when
// the user cancels or when another chooseFolder is still open.
std::string chooseFolder(window_common::Shell& shell, QWidget* owner, const QString& title,
                         const std::string& initialFolder = {});

}  // namespace pixavo::window_common
