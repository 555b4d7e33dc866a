/*
 * Builds the program's font at the given pixel size and weight.
 */
#include "window_common/program_font.h"

#include <QStringList>

namespace pixavo::window_common {

QFont programFont(int pixelSize, QFont::Weight weight)
{
    QFont font;
    // The families are tried in this order, so later ones stand in when earlier ones are missing.
    font.setFamilies({QStringLiteral("微软雅黑"), QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Sans CJK")});
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

}  // namespace pixavo::window_common
