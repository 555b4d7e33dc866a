#pragma once
// The application-wide look shared by every window and dialog: the Fusion style with a dark
// palette and the magenta accent, the program's font, and Qt's own Chinese texts (buttons such as
// 是/否/取消 in message boxes, the file dialogs).

class QApplication;

namespace pixavo::main_window {

void setUpApplication(QApplication& app);

}  // namespace pixavo::main_window
