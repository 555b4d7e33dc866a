#include "assets/ui/ui_assets.h"

namespace pixavo::ui_assets {

QString artworkPath(const QString& name)
{
    return QStringLiteral(":/ui/%1.png").arg(name);
}

QPixmap artwork(const QString& name)
{
    return QPixmap(artworkPath(name));
}

}  // namespace pixavo::ui_assets
