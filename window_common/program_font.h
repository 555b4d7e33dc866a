#pragma once
// The program's font: "微软雅黑" asked for first, Noto Sans CJK SC (installed with the program)
// standing in where it is missing, so Chinese text is never drawn with a Latin font.

#include <QFont>

namespace pixavo::window_common {

QFont programFont(int pixelSize, QFont::Weight weight = QFont::Normal);

}  // namespace pixavo::window_common
