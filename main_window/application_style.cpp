#include "main_window/application_style.h"

#include "pixavo_version.h"
#include "window_common/program_font.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QPainter>
#include <QPalette>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOption>
#include <QTranslator>

namespace pixavo::main_window {

namespace {

// Fusion outlines a check box in a shade of the window colour, which on the dark ground is all
// but invisible while the box is unticked; this style draws a light outline over it.
class PixavoStyle final : public QProxyStyle {
public:
    explicit PixavoStyle(QStyle* fusion) : QProxyStyle(fusion) {}

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override
    {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        if (element != PE_IndicatorCheckBox) return;
        const bool enabled = option->state & State_Enabled;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, false);
        painter->setBrush(Qt::NoBrush);
        painter->setPen(enabled ? QColor(150, 150, 160) : QColor(86, 86, 94));
        painter->drawRect(option->rect.adjusted(0, 0, -1, -1));
        painter->restore();
    }
};

}  // namespace

void setUpApplication(QApplication& app)
{
    QApplication::setApplicationName(QStringLiteral("pixavo"));
    // No display name: Qt would append it to the window title.
    QApplication::setApplicationVersion(QString::fromUtf8(kVersionText));
    QApplication::setDesktopFileName(QStringLiteral(PIXAVO_APP_ID));
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) QApplication::setStyle(new PixavoStyle(fusion));
    QApplication::setFont(window_common::programFont(13));

    const QColor accent(242, 15, 151);
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(40, 40, 46));
    dark.setColor(QPalette::WindowText, QColor(236, 236, 240));
    dark.setColor(QPalette::Base, QColor(30, 30, 34));
    dark.setColor(QPalette::AlternateBase, QColor(48, 48, 54));
    dark.setColor(QPalette::Text, QColor(236, 236, 240));
    dark.setColor(QPalette::Button, QColor(58, 58, 66));
    dark.setColor(QPalette::ButtonText, QColor(236, 236, 240));
    dark.setColor(QPalette::BrightText, Qt::white);
    dark.setColor(QPalette::Highlight, accent);
    dark.setColor(QPalette::HighlightedText, Qt::white);
    dark.setColor(QPalette::Link, QColor(255, 96, 190));
    dark.setColor(QPalette::ToolTipBase, QColor(30, 30, 34));
    dark.setColor(QPalette::ToolTipText, QColor(236, 236, 240));
    dark.setColor(QPalette::PlaceholderText, QColor(128, 128, 136));
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        dark.setColor(QPalette::Disabled, role, QColor(128, 128, 136));
    QApplication::setPalette(dark);

    // The interface is Chinese whatever the user's language settings: Qt's own texts, and the
    // numbers, sizes and dates Qt formats with the default locale.
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
    auto* translator = new QTranslator(&app);
    if (translator->load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(translator);
}

}  // namespace pixavo::main_window
