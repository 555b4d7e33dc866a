#pragma once
// The preview's pieces that need no window: its files in the private temporary folder, the
// picture it starts from, and the scaled picture the preview box shows.

#include <QByteArray>
#include <QImage>
#include <QSize>

#include <string>

namespace pixavo::settings_window {

// In the private temporary folder: the rendered preview, and the picture it is rendered from.
inline constexpr const char* kPreviewOutputName = "pixavo_preview.jpg";
inline constexpr const char* kPreviewSourceName = "pixavo.pic";

// The built-in 520 × 410 sample photo (JPEG), previewed when no row is selected.
QByteArray samplePhoto();

// The picture to preview, in `temporaryFolder` (ending with "/"). Without a selected picture
// (`selectedPath` empty) the sample photo is written there unchanged as "pixavo.pic". Otherwise
// the selected picture is converted at its own size, unrotated, without watermark, onto black,
// into a JPEG named "pixavo.jpg"; a picture that cannot be decoded gives the "pixavo.pic" name.
std::string preparePreviewSource(const std::string& temporaryFolder, const std::string& selectedPath);

// The size a picture is shown at in a box: its own when it fits, else scaled down to fit with its
// aspect kept (at least 1 × 1).
QSize fitSize(QSize picture, QSize box);

// The rendered file's bytes decoded and fitted to the box; a null image when they are no picture.
QImage previewImage(const QByteArray& bytes, QSize box);

}  // namespace pixavo::settings_window
