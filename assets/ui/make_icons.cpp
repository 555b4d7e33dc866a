// Writes the program's desktop icons from its mark:
//   pixavo-make-icons OUTPUT_FOLDER ICON_NAME
// gives OUTPUT_FOLDER/hicolor/<N>x<N>/apps/ICON_NAME.png for every size of the hicolor theme and
// OUTPUT_FOLDER/hicolor/scalable/apps/ICON_NAME.svg.
#include "assets/ui/logo.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>

#include <cstdio>

int main(int argc, char** argv)
{
    // The mark has no text, so no application object (and no display or fonts) is needed.
    if (argc != 3) {
        std::fprintf(stderr, "usage: pixavo-make-icons OUTPUT_FOLDER ICON_NAME\n");
        return 2;
    }
    const QString root = QFile::decodeName(argv[1]) + QStringLiteral("/hicolor/");
    const QString name = QFile::decodeName(argv[2]);
    bool ok = true;
    for (int size : {16, 24, 32, 48, 64, 128, 256, 512}) {
        const QString folder = root + QStringLiteral("%1x%1/apps/").arg(size);
        QImage icon(size, size, QImage::Format_ARGB32_Premultiplied);
        icon.fill(Qt::transparent);
        {
            QPainter painter(&icon);
            pixavo::ui_assets::drawLogo(painter, QRectF(0, 0, size, size));
        }
        ok = QDir().mkpath(folder) && icon.save(folder + name + QStringLiteral(".png"), "PNG") && ok;
    }
    const QString scalable = root + QStringLiteral("scalable/apps/");
    QFile svg(scalable + name + QStringLiteral(".svg"));
    ok = QDir().mkpath(scalable) && svg.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
         svg.write(pixavo::ui_assets::logoSvg(256).toUtf8()) > 0 && ok;
    if (!ok) std::fprintf(stderr, "pixavo-make-icons: cannot write the icons under %s\n", argv[1]);
    return ok ? 0 : 1;
}
