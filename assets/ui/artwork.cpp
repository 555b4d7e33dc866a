// The desktop program's artwork, drawn when a window first needs it at the screen's pixel
// density, so every picture stays sharp at any scale. Dark theme, magenta RGB(242, 15, 151)
// accent, Chinese text in Noto Sans CJK SC.
#include "assets/ui/artwork.h"

#include "assets/ui/logo.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <functional>
#include <map>

namespace pixavo::ui_assets {

namespace {

// These are the shared theme colours. kAccent is also spelled out as literal RGB values wherever a
// translucent version of it is needed.
const QColor kAccent(242, 15, 151);
const QColor kAccentLight(255, 72, 182);
const QColor kAccentDark(178, 8, 110);
const QColor kText(240, 240, 240);
const QColor kMuted(168, 168, 176);
const QColor kOutline(226, 226, 226);

// A named picture. `paint` draws in logical coordinates, and drawArtwork scales them to device
// pixels. Opaque pictures are drawn on a black RGB32 image, the others on a transparent one with
// alpha.
struct Picture {
    QSize size;  // logical pixels
    bool opaque = false;
    std::function<void(QPainter&)> paint;
};

using Catalogue = std::map<QString, Picture>;

// The font families are tried in order. Full hinting sharpens the small captions.
QFont font(int pixelSize, QFont::Weight weight = QFont::Normal)
{
    QFont f;
    f.setFamilies({QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Sans CJK")});
    f.setPixelSize(pixelSize);
    f.setWeight(weight);
    f.setHintingPreference(QFont::PreferFullHinting);
    return f;
}

// This pointer is non-null only while makeCatalogue runs. add writes through it, so the builder
// functions must only be called from there.
Catalogue* gCatalogue = nullptr;

// A second add under the same name replaces the first picture.
void add(const QString& name, QSize size, std::function<void(QPainter&)> paint, bool opaque = false)
{
    (*gCatalogue)[name] = Picture{size, opaque, std::move(paint)};
}

enum class Face { Normal, Hover, Pressed };
const char* suffix(Face face)
{
    // Every button face is registered as its base name plus one of these suffixes, such as
    // "button-ok-hover".
    return face == Face::Normal ? "-normal" : face == Face::Hover ? "-hover" : "-pressed";
}

// A rounded button face; `primary` faces are magenta, the others dark with an accent on hover.
void buttonFace(QPainter& p, QRectF r, Face face, bool primary, qreal radius)
{
    QColor fill, border;
    if (primary) {
        fill = face == Face::Normal ? kAccent : face == Face::Hover ? kAccentLight : kAccentDark;
        border = fill.lighter(115);
    } else {
        fill = face == Face::Normal ? QColor(58, 58, 66) : face == Face::Hover ? QColor(72, 66, 76) : QColor(40, 36, 44);
        border = face == Face::Normal ? QColor(88, 88, 98) : kAccent;
    }
    QLinearGradient shade(r.topLeft(), r.bottomLeft());
    shade.setColorAt(0, fill.lighter(face == Face::Pressed ? 100 : 112));
    shade.setColorAt(1, fill);
    p.setPen(QPen(border, 1));
    p.setBrush(shade);
    p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
}

// A 130 × 40 command button with a glyph and a caption.
void commandButton(const QString& name, const QString& caption, bool primary,
                   const std::function<void(QPainter&, QRectF)>& glyph)
{
    for (Face face : {Face::Normal, Face::Hover, Face::Pressed}) {
        // The lambda copies the caption, the glyph and the face because it runs long after this
        // call returns. A pressed face moves the glyph and the caption 1 px right and down.
        add(name + QString::fromLatin1(suffix(face)), {130, 40}, [=](QPainter& p) {
            buttonFace(p, QRectF(0, 0, 130, 40), face, primary, 6);
            const qreal shift = face == Face::Pressed ? 1 : 0;
            glyph(p, QRectF(16 + shift, 11 + shift, 18, 18));
            p.setPen(kText);
            p.setFont(font(15, QFont::Medium));
            p.drawText(QRectF(42 + shift, shift, 80, 40), Qt::AlignLeft | Qt::AlignVCenter, caption);
        });
    }
}

void squareButton(const QString& name, int size, const std::function<void(QPainter&, QRectF, Face)>& glyph)
{
    for (Face face : {Face::Normal, Face::Hover, Face::Pressed}) {
        // Like commandButton, but the glyph also receives the face, so it can change colour per
        // state.
        add(name + QString::fromLatin1(suffix(face)), {size, size}, [=](QPainter& p) {
            buttonFace(p, QRectF(0, 0, size, size), face, false, 6);
            glyph(p, QRectF(0, 0, size, size), face);
        });
    }
}

QPen stroke(const QColor& colour, qreal width)
{
    QPen pen(colour, width);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

void background()
{
    // The 840 × 500 main window backdrop. Its frames mark where the list, the step hints and the
    // output folder row go.
    add(QStringLiteral("window-background"), {840, 500}, [](QPainter& p) {
        QLinearGradient base(0, 0, 0, 500);
        base.setColorAt(0, QColor(40, 40, 46));
        base.setColorAt(1, QColor(24, 24, 28));
        p.fillRect(QRectF(0, 0, 840, 500), base);
        // A faint accent glow behind the title.
        QRadialGradient glow(QPointF(110, 40), 300);
        glow.setColorAt(0, QColor(242, 15, 151, 44));
        glow.setColorAt(1, QColor(242, 15, 151, 0));
        p.fillRect(QRectF(0, 0, 840, 500), glow);
        p.setPen(QPen(QColor(64, 64, 72), 1));
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRectF(0.5, 0.5, 839, 499));

        drawLogo(p, QRectF(32, 34, 36, 36));

        p.setPen(Qt::white);
        p.setFont(font(24, QFont::Bold));
        p.drawText(QRectF(80, 30, 300, 30), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Pixavo图片转换"));
        p.setPen(kMuted);
        p.setFont(font(12));
        p.drawText(QRectF(81, 56, 420, 18), Qt::AlignLeft | Qt::AlignVCenter,
                   QStringLiteral("批量转换格式 · 缩放 · 旋转 · 水印"));

        // A frame around the list's place and a dark well under it.
        p.setPen(QPen(QColor(70, 70, 78), 1));
        p.setBrush(QColor(30, 30, 34));
        p.drawRect(QRectF(71.5, 117.5, 617, 323));

        // How to use it, above the command buttons.
        p.setFont(font(13));
        const QString steps[] = {QStringLiteral("添加或拖入图片"), QStringLiteral("选择保存目录"),
                                 QStringLiteral("设置后开始转换")};
        // Draws the three numbered steps 32 px apart. Only the first badge is in the accent
        // colour.
        for (int i = 0; i < 3; ++i) {
            const QRectF badge(700, 136 + i * 32, 20, 20);
            p.setPen(Qt::NoPen);
            p.setBrush(i == 0 ? kAccent : QColor(70, 70, 80));
            p.drawEllipse(badge);
            p.setPen(Qt::white);
            p.setFont(font(12, QFont::Bold));
            p.drawText(badge, Qt::AlignCenter, QString::number(i + 1));
            p.setPen(QColor(200, 200, 206));
            p.setFont(font(13));
            p.drawText(QRectF(728, badge.top() - 2, 110, 24), Qt::AlignLeft | Qt::AlignVCenter, steps[i]);
        }
        p.setPen(QPen(QColor(64, 64, 72), 1));
        p.drawLine(QPointF(700, 240.5), QPointF(826, 240.5));

        // The output folder row: a well for the edit box and the browse button.
        p.setPen(QPen(QColor(70, 70, 78), 1));
        p.setBrush(QColor(30, 30, 34));
        p.drawRoundedRect(QRectF(142.5, 451.5, 547, 23), 3, 3);
    });
}

void buttons()
{
    auto play = [](QPainter& p, QRectF r) {
        QPainterPath triangle;
        triangle.moveTo(r.left() + 3, r.top() + 1);
        triangle.lineTo(r.right() - 1, r.center().y());
        triangle.lineTo(r.left() + 3, r.bottom() - 1);
        triangle.closeSubpath();
        p.setPen(stroke(Qt::white, 1.5));
        p.setBrush(Qt::white);
        p.drawPath(triangle);
    };
    auto gear = [](QPainter& p, QRectF r) {
        p.setPen(stroke(Qt::white, 2));
        p.setBrush(Qt::NoBrush);
        const QPointF c = r.center();
        // Draws eight teeth, 45° apart, as short radial lines between radius 6 and 8.5 around the
        // ring.
        for (int i = 0; i < 8; ++i) {
            p.save();
            p.translate(c);
            p.rotate(i * 45);
            p.drawLine(QPointF(0, -6), QPointF(0, -8.5));
            p.restore();
        }
        p.drawEllipse(c, 5.5, 5.5);
        p.drawEllipse(c, 2, 2);
    };
    auto stopGlyph = [](QPainter& p, QRectF r) {
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawRoundedRect(r.adjusted(2, 2, -2, -2), 2, 2);
    };
    auto info = [](QPainter& p, QRectF r) {
        p.setPen(stroke(Qt::white, 2));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(r.adjusted(1, 1, -1, -1));
        p.drawLine(QPointF(r.center().x(), r.center().y() - 1), QPointF(r.center().x(), r.bottom() - 5));
        p.setBrush(Qt::white);
        p.setPen(Qt::NoPen);
        p.drawEllipse(QPointF(r.center().x(), r.top() + 5), 1.4, 1.4);
    };
    commandButton(QStringLiteral("button-start"), QStringLiteral("开始转换"), true, play);
    commandButton(QStringLiteral("button-stop"), QStringLiteral("停止转换"), true, stopGlyph);
    commandButton(QStringLiteral("button-settings"), QStringLiteral("转换设置"), false, gear);
    commandButton(QStringLiteral("button-about"), QStringLiteral("关于"), false, info);

    squareButton(QStringLiteral("button-add"), 40, [](QPainter& p, QRectF r, Face face) {
        p.setPen(stroke(face == Face::Normal ? kText : Qt::white, 2.6));
        const QPointF c = r.center();
        p.drawLine(QPointF(c.x() - 8, c.y()), QPointF(c.x() + 8, c.y()));
        p.drawLine(QPointF(c.x(), c.y() - 8), QPointF(c.x(), c.y() + 8));
    });
    squareButton(QStringLiteral("button-remove"), 40, [](QPainter& p, QRectF r, Face face) {
        // A waste bin: lid, handle, body with ribs.
        p.setPen(stroke(face == Face::Normal ? kText : Qt::white, 2));
        p.setBrush(Qt::NoBrush);
        const qreal cx = r.center().x();
        p.drawLine(QPointF(cx - 9, 13), QPointF(cx + 9, 13));
        p.drawLine(QPointF(cx - 3, 10), QPointF(cx + 3, 10));
        QPainterPath body;
        body.moveTo(cx - 7, 16);
        body.lineTo(cx - 6, 29);
        body.lineTo(cx + 6, 29);
        body.lineTo(cx + 7, 16);
        p.drawPath(body);
        p.drawLine(QPointF(cx - 2.5, 19), QPointF(cx - 2.2, 26));
        p.drawLine(QPointF(cx + 2.5, 19), QPointF(cx + 2.2, 26));
    });

    for (Face face : {Face::Normal, Face::Hover, Face::Pressed}) {
        add(QStringLiteral("button-browse") + QString::fromLatin1(suffix(face)), {50, 20}, [=](QPainter& p) {
            // The browse face counts as primary on hover and press, so it turns magenta only then.
            buttonFace(p, QRectF(0, 0, 50, 20), face, face != Face::Normal, 3);
            p.setPen(kText);
            p.setFont(font(12));
            p.drawText(QRectF(0, face == Face::Pressed ? 1 : 0, 50, 20), Qt::AlignCenter, QStringLiteral("浏览"));
        });
    }

    // Window buttons: flat until hovered; closing turns magenta.
    for (bool close : {false, true}) {
        for (Face face : {Face::Normal, Face::Hover, Face::Pressed}) {
            add(QString::fromLatin1(close ? "button-close" : "button-minimize") +
                            QString::fromLatin1(suffix(face)), {30, 30}, [=](QPainter& p) {
                // Window buttons have no background until hovered. The close button then takes the
                // accent colour, the minimise button grey.
                if (face != Face::Normal) {
                    const QColor fill = close ? (face == Face::Hover ? kAccent : kAccentDark)
                                              : (face == Face::Hover ? QColor(70, 70, 80) : QColor(50, 50, 58));
                    p.fillRect(QRectF(0, 0, 30, 30), fill);
                }
                p.setPen(stroke(face == Face::Normal ? kMuted : Qt::white, 1.6));
                if (close) {
                    p.drawLine(QPointF(10, 10), QPointF(20, 20));
                    p.drawLine(QPointF(20, 10), QPointF(10, 20));
                } else {
                    p.drawLine(QPointF(10, 15.5), QPointF(20, 15.5));
                }
            });
        }
    }

    // The row popup's three commands.
    struct PopupCommand {
        const char* name;
        QString caption;
        QString hint;
    };
    const PopupCommand commands[] = {
        {"popup-open", QStringLiteral("打开"), QStringLiteral("用默认程序打开图片")},
        {"popup-folder", QStringLiteral("浏览所在文件夹"), QStringLiteral("在文件管理器中显示")},
        {"popup-properties", QStringLiteral("属性"), QStringLiteral("查看文件属性")},
    };
    for (const PopupCommand& command : commands) {
        for (Face face : {Face::Normal, Face::Hover, Face::Pressed}) {
            // Each popup row is 616 × 30 with the command on the left and its hint right-aligned.
            // A 3 px bar on the left is accent-coloured at rest and white when hovered or pressed.
            add(QString::fromLatin1(command.name) + QString::fromLatin1(suffix(face)), {616, 30}, [=](QPainter& p) {
                const QColor fill = face == Face::Normal ? QColor(52, 52, 60)
                                    : face == Face::Hover ? kAccent
                                                          : kAccentDark;
                p.fillRect(QRectF(0, 0, 616, 30), fill);
                p.fillRect(QRectF(0, 0, 3, 30), face == Face::Normal ? kAccent : Qt::white);
                p.setPen(Qt::white);
                p.setFont(font(14));
                p.drawText(QRectF(20, 0, 300, 30), Qt::AlignLeft | Qt::AlignVCenter, command.caption);
                p.setPen(face == Face::Normal ? kMuted : QColor(255, 225, 240));
                p.setFont(font(12));
                p.drawText(QRectF(300, 0, 300, 30), Qt::AlignRight | Qt::AlignVCenter, command.hint);
            });
        }
    }
}

void statusIcons()
{
    // Status icons are 25 × 25 outline glyphs, except the converting chevron, which is filled with
    // the accent.
    const auto icon = [](const char* name, const std::function<void(QPainter&)>& paint) {
        add(QString::fromLatin1(name), {25, 25}, paint);
    };
    icon("status-pending", [](QPainter& p) {
        p.setPen(stroke(kOutline, 1.6));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QPointF(12.5, 12.5), 8, 8);
        p.drawLine(QPointF(12.5, 12.5), QPointF(12.5, 7.5));
        p.drawLine(QPointF(12.5, 12.5), QPointF(16, 14.5));
    });
    icon("status-done", [](QPainter& p) {
        p.setPen(stroke(kOutline, 2.2));
        p.drawPolyline(QPolygonF({QPointF(6, 13), QPointF(10.5, 17.5), QPointF(19, 7.5)}));
    });
    icon("status-failed", [](QPainter& p) {
        p.setPen(stroke(kOutline, 2.2));
        p.drawLine(QPointF(7.5, 7.5), QPointF(17.5, 17.5));
        p.drawLine(QPointF(17.5, 7.5), QPointF(7.5, 17.5));
    });
    icon("status-converting", [](QPainter& p) {
        QPainterPath chevron;
        chevron.moveTo(7, 5);
        chevron.lineTo(13, 5);
        chevron.lineTo(20, 12.5);
        chevron.lineTo(13, 20);
        chevron.lineTo(7, 20);
        chevron.lineTo(14, 12.5);
        chevron.closeSubpath();
        p.setPen(Qt::NoPen);
        p.setBrush(kAccent);
        p.drawPath(chevron);
    });
}

void pictures()
{
    add(QStringLiteral("app-icon"), {64, 64}, [](QPainter& p) { drawLogo(p, QRectF(0, 0, 64, 64)); });

    // Column titles over the list: the picture starts one pixel left of the window, the list at
    // x = 72, so column 0 starts at 73 in the picture; widths 40, 300, 50, 100, 100.
    add(QStringLiteral("list-header"), {623, 23}, [](QPainter& p) {
        // Only the part over the list is a bar; it fades out where the picture ends short of
        // the list's right edge.
        QLinearGradient bar(QPointF(573, 0), QPointF(623, 0));
        bar.setColorAt(0, QColor(46, 46, 52));
        bar.setColorAt(1, QColor(46, 46, 52, 0));
        // The bar and its underline are solid up to x = 573 and fade to transparent by the
        // picture's right edge at 623.
        p.fillRect(QRectF(73, 0, 550, 23), bar);
        QLinearGradient line(QPointF(573, 0), QPointF(623, 0));
        line.setColorAt(0, kAccent);
        line.setColorAt(1, QColor(242, 15, 151, 0));
        p.fillRect(QRectF(73, 22, 550, 1), line);
        p.setFont(font(12));
        p.setPen(QColor(176, 176, 184));
        struct Title {
            const char* text;
            int left, width;
            bool centred;
        };
        // The lefts follow the column widths from 73: 73 + 40 = 113, + 300 = 413, + 50 = 463, +
        // 100 = 563. The last title gets 60 because the picture ends at 623. Left-aligned titles
        // are inset 6 px.
        const Title titles[] = {{"状态", 73, 40, true},   {"文件名", 113, 300, false}, {"格式", 413, 50, false},
                                {"尺寸", 463, 100, false}, {"大小", 563, 60, false}};
        for (const Title& t : titles) {
            p.drawText(QRectF(t.left + (t.centred ? 0 : 6), 0, t.width - (t.centred ? 0 : 6), 22),
                       (t.centred ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignVCenter, QString::fromUtf8(t.text));
        }
        p.setPen(QColor(70, 70, 78));
        // The separators sit on the column boundaries, with a half-pixel offset so the 1 px lines
        // stay crisp.
        for (int x : {113, 413, 463, 563}) p.drawLine(QPointF(x + 0.5, 5), QPointF(x + 0.5, 17));
    });

    add(QStringLiteral("folder-caption"), {70, 30}, [](QPainter& p) {
        p.setPen(QColor(210, 210, 216));
        p.setFont(font(14));
        // The text is right-aligned 2 px short of the picture's edge.
        p.drawText(QRectF(0, 0, 68, 30), Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("保存目录"));
    });
}

// The about window's two backgrounds (840 × 387, opaque). Both keep the label's place clear
// (52, 176, 496 × 184) and draw the four squares at the right: the two upper ones are the
// click areas for the product's and the maker's web sites.
void aboutSquares(QPainter& p)
{
    struct Square {
        int x, y;
        const char* caption;
        bool link;
    };
    // The squares sit at the positions where AboutWindow places its click boxes. The two marked as
    // links are drawn in the accent colour, the others muted.
    const Square squares[] = {{712, 80, "官网", true}, {632, 80, "作者", true}, {632, 160, "JPG", false},
                              {712, 160, "PNG", false}};
    for (const Square& s : squares) {
        const QRectF r(s.x + 0.5, s.y + 0.5, 71, 71);
        p.setPen(QPen(s.link ? kAccentLight : QColor(76, 76, 86), 1));
        p.setBrush(s.link ? kAccent : QColor(44, 44, 52));
        p.drawRoundedRect(r, 8, 8);
        p.setPen(s.link ? Qt::white : kMuted);
        p.setFont(font(s.link ? 16 : 14, QFont::Bold));
        p.drawText(r, Qt::AlignCenter, QString::fromUtf8(s.caption));
    }
}

void aboutBase(QPainter& p)
{
    QLinearGradient base(0, 0, 0, 387);
    base.setColorAt(0, QColor(36, 36, 42));
    base.setColorAt(1, QColor(20, 20, 24));
    p.fillRect(QRectF(0, 0, 840, 387), base);
    p.setPen(QPen(kAccent, 2));
    p.drawLine(QPointF(0, 1), QPointF(840, 1));
    p.setPen(QPen(QColor(64, 64, 72), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(0.5, 0.5, 839, 386));
    // A divider over the label's area, which starts at y = 176.
    p.drawLine(QPointF(52, 164.5), QPointF(548, 164.5));
}

void aboutPictures()
{
    add(QStringLiteral("about-brand"), {840, 387}, [](QPainter& p) {
        aboutBase(p);
        QRadialGradient glow(QPointF(120, 90), 320);
        glow.setColorAt(0, QColor(242, 15, 151, 56));
        glow.setColorAt(1, QColor(242, 15, 151, 0));
        p.fillRect(QRectF(0, 0, 840, 387), glow);
        drawLogo(p, QRectF(52, 48, 80, 80));
        p.setPen(Qt::white);
        p.setFont(font(40, QFont::Bold));
        p.drawText(QRectF(150, 44, 440, 54), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Pixavo图片转换"));
        p.setPen(kAccentLight);
        p.setFont(font(16));
        p.drawText(QRectF(152, 100, 440, 28), Qt::AlignLeft | Qt::AlignVCenter,
                   QStringLiteral("pixavo.example.org"));
        aboutSquares(p);
    }, true);

    add(QStringLiteral("about-plain"), {840, 387}, [](QPainter& p) {
        aboutBase(p);
        // Soft overlapping circles, like out-of-focus lights in a photograph.
        const struct {
            qreal x, y, r;
            int alpha;
        } lights[] = {{90, 80, 60, 40}, {170, 60, 36, 30}, {250, 100, 48, 24}, {360, 70, 30, 34}, {470, 110, 54, 20}};
        p.setPen(Qt::NoPen);
        for (const auto& l : lights) {
            QRadialGradient g(QPointF(l.x, l.y), l.r);
            g.setColorAt(0, QColor(242, 15, 151, l.alpha));
            g.setColorAt(1, QColor(242, 15, 151, 0));
            p.setBrush(g);
            p.drawEllipse(QPointF(l.x, l.y), l.r, l.r);
        }
        p.setPen(QColor(220, 220, 228));
        p.setFont(font(22));
        p.drawText(QRectF(52, 120, 496, 36), Qt::AlignLeft | Qt::AlignVCenter,
                   QStringLiteral("献给每一位记录生活的人"));
        aboutSquares(p);
    }, true);
}

// The settings window: its title picture and the OK and Cancel button faces.
void settingsWindow()
{
    add(QStringLiteral("settings-title"), {200, 40}, [](QPainter& p) {
        drawLogo(p, QRectF(2, 4, 32, 32));
        p.setPen(Qt::white);
        p.setFont(font(22, QFont::Bold));
        p.drawText(QRectF(44, 0, 156, 40), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("转换设置"));
    });

    struct DialogButton {
        const char* name;
        QString caption;
        bool primary;
    };
    for (const DialogButton& button : {DialogButton{"button-ok", QStringLiteral("确定"), true},
                                       DialogButton{"button-cancel", QStringLiteral("取消"), false}}) {
        for (Face face : {Face::Normal, Face::Hover, Face::Pressed}) {
            // OK is primary and magenta, Cancel is dark. A pressed face drops the caption by 1 px.
            add(QString::fromLatin1(button.name) + QString::fromLatin1(suffix(face)), {80, 24}, [=](QPainter& p) {
                buttonFace(p, QRectF(0, 0, 80, 24), face, button.primary, 4);
                p.setPen(kText);
                p.setFont(font(13, QFont::Medium));
                p.drawText(QRectF(0, face == Face::Pressed ? 1 : 0, 80, 24), Qt::AlignCenter, button.caption);
            });
        }
    }
}

Catalogue makeCatalogue()
{
    Catalogue catalogue;
    // The builders fill the local catalogue through gCatalogue. It is reset afterwards, so a stray
    // add outside this function dereferences null.
    gCatalogue = &catalogue;
    background();
    buttons();
    statusIcons();
    pictures();
    aboutPictures();
    settingsWindow();
    gCatalogue = nullptr;
    return catalogue;
}

const Catalogue& catalogue()
{
    // The catalogue is built once, on first use. The function-local static makes that first
    // initialisation safe across threads.
    static const Catalogue kCatalogue = makeCatalogue();
    return kCatalogue;
}

}  // namespace

QSize artworkSize(const QString& name)
{
    const auto found = catalogue().find(name);
    // An unknown name gives an empty QSize.
    return found == catalogue().end() ? QSize() : found->second.size;
}

QStringList artworkNames()
{
    QStringList names;
    for (const auto& entry : catalogue()) names << entry.first;
    return names;
}

QImage drawArtwork(const QString& name, qreal devicePixelRatio)
{
    const auto found = catalogue().find(name);
    // `!(devicePixelRatio > 0)` also rejects NaN, along with zero and negative ratios.
    if (found == catalogue().end() || !(devicePixelRatio > 0)) return {};
    const Picture& picture = found->second;
    // Rounded up, so the picture covers its logical size on every device pixel.
    const QSize pixels(int(std::ceil(picture.size.width() * devicePixelRatio - 1e-6)),
                       int(std::ceil(picture.size.height() * devicePixelRatio - 1e-6)));
    QImage image(pixels, picture.opaque ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied);
    // A null image, for example when allocation fails, returns an empty result instead of being
    // painted on.
    if (image.isNull()) return {};
    // A new QImage's pixels are uninitialised, so the image is filled before painting.
    image.fill(picture.opaque ? Qt::black : Qt::transparent);
    // With the ratio set, the painter works in logical coordinates, and each Picture's paint
    // function draws at any density unchanged.
    image.setDevicePixelRatio(devicePixelRatio);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    picture.paint(p);
    return image;
}

}  // namespace pixavo::ui_assets
