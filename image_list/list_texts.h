#pragma once
// The texts of a list row, from the file's path and size. Pure functions; paths are byte
// strings, "/" separates folders.

#include <QColor>

#include <cstdint>
#include <string>

namespace pixavo::image_list {

// The size column: below 1 MiB in KB, from 1 MiB in MB, cut (never rounded) to two decimals
// and printed in the shortest form: 500 → "0.48 KB", 1536 → "1.5 KB", 1048576 → "1 MB".
std::string sizeText(std::int64_t bytes);

// The name column: base name (between the last "/" and the last ".") + "." + the extension
// with ASCII letters lower-cased: "/相册/IMG_01.JPG" → "IMG_01.jpg".
std::string nameText(const std::string& path);

// The format column: the lower-cased extension ("jpg").
std::string formatText(const std::string& path);

// Background of a row: `even` for rows 0, 2, 4, …, `odd` for rows 1, 3, 5, ….
QColor rowBackground(int row, const QColor& even, const QColor& odd);

}  // namespace pixavo::image_list
