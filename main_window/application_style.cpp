/*
 * Sets the program-wide identity, look and language once, after the QApplication exists and before
 * any window is built: the Fusion style, the program font at size 13, a dark palette whose
 * selection uses the accent, grey text for disabled widgets, and Qt's own Chinese texts.
 */
#include "main_window/application_style.h"

#include "window_common/program_font.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QPalette>
#include <QStyleFactory>
#include <QTranslator>

namespace pixavo::main_window {

void setUpApplication(QApplication& app)
{
    QApplication::setApplicationName(QStringLiteral("pixavo"));
    // No display name: Qt would append it to the window title.
    QApplication::setApplicationVersion(QStringLiteral("1.0.0"));
    QApplication::setDesktopFileName(QStringLiteral("pixavo"));
    // When the Fusion style cannot be created, the platform's default style stays in place.
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) QApplication::setStyle(fusion);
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
    // Only the Disabled colour group gets the grey text; the other groups keep the light text set
    // above.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        dark.setColor(QPalette::Disabled, role, QColor(128, 128, 136));
    QApplication::setPalette(dark);

    // Parented to the application so it lives as long as its texts are in use; when loading fails
    // nothing is installed and Qt's English texts remain.
    auto* translator = new QTranslator(&app);
    if (translator->load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(translator);
}

}  // namespace pixavo::main_window
