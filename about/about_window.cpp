/*
 * Builds a frameless about window that deletes itself on close and sits over the bottom of the
 * main window. It chooses one of two background artworks from the running program's file name and
 * shows the version text plus the label text in a see-through label on top. A repeating timer
 * starts the fade-in 100 ms after construction. The fade-in and the fade-out both step the opacity
 * through fadeThrough, which keeps serving non-user events between steps, so a focus loss can cut
 * a fade-in short. A left-button release on the window, or a focus loss after the window once had
 * the focus, fades it out and closes it, while left presses on the two upper squares ask the shell
 * to open a web site.
 */
#include "about/about_window.h"

#include "assets/ui/ui_assets.h"
#include "window_common/fades.h"
#include "window_common/shell_actions.h"

#include <QEvent>
#include <QEventLoop>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <system_error>

namespace pixavo::about {

// Lines end in CR LF. The caption keeps the CRs, and onAboutWindowCreated strips them only from
// the copy given to the label.
const std::string_view kAboutLabelText =
    "Language:简体中文\r\n"
    "\r\n"
    "作者：Pixavo 开发组\r\n"
    "技术支持：support@pixavo.example.org\r\n"
    "网址：https://www.example.org/\r\n"
    "\r\n"
    "此软件基于Qt与cairo，适用于Linux桌面\r\n"
    "Pixavo 工作室 出品";

namespace {

// The size is passed explicitly, so a string_view that is not null-terminated still converts
// correctly.
QString fromUtf8(std::string_view text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// Compares byte by byte with both sides lower-cased, so only ASCII letters fold. For example,
// "PIXAVO.bin" contains "pixa", and multi-byte UTF-8 text matches only when it is byte-identical.
bool containsIgnoringCase(std::string_view text, std::string_view word)
{
    // The cast to unsigned char keeps bytes above 127 from reaching std::tolower as negative
    // values.
    const auto lower = [](char c) { return char(std::tolower(static_cast<unsigned char>(c))); };
    return std::search(text.begin(), text.end(), word.begin(), word.end(),
                       [&](char a, char b) { return lower(a) == lower(b); }) != text.end();
}

// Clickable squares over the background picture.
QWidget* shapeBox(const QString& name, int x, int y, QWidget* parent)
{
    // The box is a child of `parent`, which owns and deletes it. Its 72 × 72 rectangle covers one
    // of the squares the about artwork draws at the same position.
    auto* box = new QWidget(parent);
    box->setObjectName(name);
    box->setGeometry(x, y, 72, 72);
    box->setCursor(Qt::PointingHandCursor);
    return box;
}

}  // namespace

// A single marker anywhere in the name is enough: "myvavo" matches through "vavo". An empty name,
// which programFileName returns on error, matches nothing and so gets the plain picture.
bool showsBrandPicture(std::string_view programFileName)
{
    constexpr std::array<std::string_view, 3> kBrandMarkerWords = {"Pixavo", "pixa", "vavo"};
    return std::any_of(kBrandMarkerWords.begin(), kBrandMarkerWords.end(),
                       [&](std::string_view word) { return containsIgnoringCase(programFileName, word); });
}

// Resolves the Linux /proc/self/exe link. If it cannot be read, the result is an empty string
// rather than an exception.
std::string programFileName()
{
    std::error_code error;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : exe.filename().string();
}

// The appended 255 makes the fade-in always end fully opaque, whatever the last generated step is.
std::vector<int> aboutFadeInSteps()
{
    std::vector<int> steps = window_common::alphaSteps(0, 25, 250);
    steps.push_back(255);
    return steps;
}

// The appended 0 makes the window fully invisible before fadeOutAboutWindow closes it.
std::vector<int> aboutFadeOutSteps()
{
    std::vector<int> steps = window_common::alphaSteps(250, -30, 50);
    steps.push_back(0);
    return steps;
}

// As a Qt::Window with `mainWindow` as parent, the window is top-level but owned by the main
// window. Because of WA_DeleteOnClose, close() deletes it.
AboutWindow::AboutWindow(window_common::Shell& shell, QWidget* mainWindow, const std::string& programFileName)
    : QWidget(mainWindow, Qt::Window | Qt::FramelessWindowHint), shell_(shell)
{
    setObjectName(QStringLiteral("关于窗口"));
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedSize(kWidth, kHeight);
    setWindowTitle(QStringLiteral("关于"));

    // The two link squares get event filters below. Their tooltips show the address each one
    // opens.
    productLink_ = shapeBox(QStringLiteral("外形框1"), 712, 80, this);
    productLink_->setToolTip(fromUtf8(window_common::kProductWebSite));
    makerLink_ = shapeBox(QStringLiteral("外形框2"), 632, 80, this);
    makerLink_->setToolTip(fromUtf8(window_common::kMakerWebSite));
    // The other two squares have no action: a click on them is a click on the window.
    for (QWidget* box : {shapeBox(QStringLiteral("外形框3"), 632, 160, this), shapeBox(QStringLiteral("外形框4"), 712, 160, this)}) {
        // The mouse events fall through to the window, so a click here fades the window out.
        // unsetCursor drops the pointing hand that shapeBox set.
        box->setAttribute(Qt::WA_TransparentForMouseEvents);
        box->unsetCursor();
    }
    // Left presses on these two boxes are handled in eventFilter, before the boxes themselves see
    // them.
    productLink_->installEventFilter(this);
    makerLink_->installEventFilter(this);

    text_ = new QLabel(this);
    text_->setObjectName(QStringLiteral("透明标签_关于信息"));
    // This rectangle is the area the about backgrounds leave clear for the text.
    text_->setGeometry(52, 176, 496, 184);
    QFont font;
    font.setFamilies({QStringLiteral("微软雅黑"), QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Sans CJK")});
    font.setPixelSize(13);
    text_->setFont(font);
    text_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    text_->setStyleSheet(QStringLiteral("QLabel { color: rgb(236, 236, 240); background: transparent; }"));
    // A release over the text is a release over the window.
    text_->setAttribute(Qt::WA_TransparentForMouseEvents);
    // For now caption_ holds only the label text. onAboutWindowCreated prepends the version lines,
    // so it must run after this line.
    caption_ = fromUtf8(kAboutLabelText);

    // The timer repeats, so fadeInAboutWindow stops it first. Otherwise it would fire again every
    // 100 ms during the fade's event waits.
    fadeInTimer_ = new QTimer(this);
    fadeInTimer_->setObjectName(QStringLiteral("时钟_淡入关于"));
    connect(fadeInTimer_, &QTimer::timeout, this, &AboutWindow::fadeInAboutWindow);

    // Runs last because it uses text_, caption_ and fadeInTimer_.
    onAboutWindowCreated(mainWindow, programFileName);
}

void AboutWindow::onAboutWindowCreated(QWidget* mainWindow, const std::string& programFileName)
{
    brand_ = showsBrandPicture(programFileName);
    background_ = ui_assets::artwork(brand_ ? QStringLiteral("about-brand") : QStringLiteral("about-plain"));
    caption_ = fromUtf8(kAboutVersionText) + caption_;
    // Lines end with CR LF in the caption; a label breaks lines at LF alone.
    text_->setText(QString(caption_).remove(QLatin1Char('\r')));
    if (mainWindow) {
        const QRect main = mainWindow->geometry();
        // The window's bottom edge is aligned with the main window's bottom edge. For a main
        // window at top 50 with height 500, the window's top is 50 + 500 − 387 = 163.
        move(main.left(), main.top() + main.height() - height());
    }
    // The window starts invisible, so nothing shows before the first fade step.
    setWindowOpacity(0.0);
    fadeInTimer_->start(100);
}

bool AboutWindow::fadeThrough(const std::vector<int>& alphas, bool fadingIn)
{
    // The fade holds the user's input back; the window system and the workers' calls are served,
    // and losing the focus meanwhile fades the window out instead.
    const QPointer<AboutWindow> alive(this);
    for (int alpha : alphas) {
        // Only a fade-in gives way. Once a focus loss or a click has started the fade-out, the
        // remaining fade-in steps are skipped.
        if (fadingIn && fadingOut_) return false;
        setWindowOpacity(alpha / 255.0);
        // Between steps, activation changes and queued calls can run, including a nested
        // fadeOutAboutWindow that may close and delete the window.
        window_common::waitHandlingEvents(20, QEventLoop::ExcludeUserInputEvents);
        // The QPointer turns null once the window is deleted, so no member is touched after a
        // deletion inside the wait.
        if (!alive) return false;
    }
    return true;
}

void AboutWindow::fadeInAboutWindow()
{
    fadeInTimer_->stop();
    // The result is ignored because a fade-in cut short means the fade-out now owns the window's
    // fate.
    fadeThrough(aboutFadeInSteps(), true);
}

void AboutWindow::fadeOutAboutWindow()
{
    // A click and a focus loss can both arrive, even during the fade-out's own waits. This guard
    // lets only the first one fade.
    if (fadingOut_) return;
    fadingOut_ = true;
    // Stopping the timer keeps a fade-in that has not started yet from running after the fade-out.
    fadeInTimer_->stop();
    // The window closes, and so is deleted, only when the fade-out ran to its end on a window that
    // still exists.
    if (fadeThrough(aboutFadeOutSteps(), false)) close();
}

void AboutWindow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Only the background is painted here. The label paints its text itself as a child widget.
    painter.drawPixmap(0, 0, background_);
}

void AboutWindow::mouseReleaseEvent(QMouseEvent* event)
{
    QWidget::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton) fadeOutAboutWindow();
}

void AboutWindow::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // ActivationChange comes both on gaining and on losing the focus. wasActive_ keeps a window
    // that never had the focus from fading out when it first appears inactive.
    if (event->type() != QEvent::ActivationChange) return;
    // Only a window that had the focus can lose it.
    if (isActiveWindow())
        wasActive_ = true;
    else if (wasActive_)
        fadeOutAboutWindow();
}

bool AboutWindow::eventFilter(QObject* watched, QEvent* event)
{
    // The web site opens on the press, not on the release. Returning true consumes the press, so
    // the box never sees it.
    if (event->type() == QEvent::MouseButtonPress && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        if (watched == productLink_) {
            shell_.openUrl(this, std::string(window_common::kProductWebSite));
            return true;
        }
        if (watched == makerLink_) {
            shell_.openUrl(this, std::string(window_common::kMakerWebSite));
            return true;
        }
    }
    // Other events, and presses on any other watched object, get the default handling.
    return QWidget::eventFilter(watched, event);
}

}  // namespace pixavo::about
