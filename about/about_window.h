#pragma once
// The about window: a borderless picture window as wide as the main window, opened over the
// main window's lower part with a fade-in. It shows the version and release date over one of two
// background pictures, opens the product's and the maker's web sites from two click areas, and
// fades out and goes away when it is clicked or loses the focus.

#include "window_common/shell.h"

#include <QPixmap>
#include <QString>
#include <QWidget>

#include <string>
#include <string_view>
#include <vector>

class QLabel;
class QTimer;

namespace pixavo::about {

// The version lines the label's text is preceded by.
inline constexpr std::string_view kAboutVersionText = "版本: 1.0.0\r\n发布日期:2011/09/27\r\n";
// The label's own text.
extern const std::string_view kAboutLabelText;

// Whether a program of this file name (with extension, without its folder) shows the brand
// picture: it contains "Pixavo", "pixa" or "vavo", letter case ignored.
bool showsBrandPicture(std::string_view programFileName);

// The running executable's file name, without its folder.
std::string programFileName();

// Opacity steps of the fades (0 invisible … 255 opaque), each held 20 ms.
std::vector<int> aboutFadeInSteps();   // 0, 25, …, 250, then 255
std::vector<int> aboutFadeOutSteps();  // 250, 220, …, 70, then 0

class AboutWindow final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AboutWindow)

public:
    static constexpr int kWidth = 840;
    static constexpr int kHeight = 387;

    // A transparent window over `mainWindow`'s bottom edge, deleted once it has faded out; the
    // fade-in starts 100 ms later. `programFileName` chooses the background picture.
    AboutWindow(window_common::Shell& shell, QWidget* mainWindow, const std::string& programFileName);

    bool showsBrand() const { return brand_; }
    // The label's caption: the version lines followed by the label's own text.
    const QString& caption() const { return caption_; }
    bool fadingOut() const { return fadingOut_; }

    void fadeInAboutWindow();
    void fadeOutAboutWindow();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void onAboutWindowCreated(QWidget* mainWindow, const std::string& programFileName);
    // False when the window was deleted during the fade, or a fade-in gave way to a fade-out.
    bool fadeThrough(const std::vector<int>& alphas, bool fadingIn);

    window_common::Shell& shell_;
    QPixmap background_;
    bool brand_ = false;
    QString caption_;
    bool fadingOut_ = false;
    bool wasActive_ = false;

    QWidget* productLink_;  // 外形框1
    QWidget* makerLink_;    // 外形框2
    QLabel* text_;          // 透明标签_关于信息
    QTimer* fadeInTimer_;   // 时钟_淡入关于
};

}  // namespace pixavo::about
