/*
 * Builds the frameless main window and runs its life: the constructor lays out every control at
 * fixed positions and wires the commands, onMainWindowCreated runs the start-up steps once the
 * single-instance lock is held, and closing goes through closeEvent, which asks, fades out and
 * hands over to onMainWindowDestroyed to stop the update check, the conversion run and the
 * thumbnail worker. appQuitting_ is the flag the thumbnail worker is started with; it is cleared
 * before the worker starts and set before the shutdown waits. Fades process events, so QPointer
 * checks guard the steps after them.
 */
#include "main_window/main_window.h"

#include "about/about_window.h"
#include "assets/ui/ui_assets.h"
#include "image_list/add_images.h"
#include "image_list/drop_target.h"
#include "main_window/conversion_run.h"
#include "main_window/row_popup.h"
#include "main_window/update_view.h"
#include "settings_store/config_file.h"
#include "settings_store/user_folder.h"
#include "settings_window/settings_window.h"
#include "window_common/fades.h"
#include "window_common/fatal_error.h"
#include "window_common/file_dialog.h"
#include "window_common/folder_chooser.h"
#include "window_common/picture_button.h"
#include "window_common/program_font.h"
#include "window_common/shell_actions.h"

#include <QCloseEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QTextEdit>
#include <QWindow>

namespace pixavo::main_window {

namespace {

const QColor kAccent(242, 15, 151);

// A plain block of the accent colour: autoFillBackground paints the Window role set here.
QWidget* accentShape(const QString& name, const QRect& geometry, QWidget* parent)
{
    auto* shape = new QWidget(parent);
    shape->setObjectName(name);
    shape->setGeometry(geometry);
    QPalette colours = shape->palette();
    colours.setColor(QPalette::Window, kAccent);
    shape->setPalette(colours);
    shape->setAutoFillBackground(true);
    return shape;
}

QLabel* pictureBox(const QString& name, const QString& artwork, const QRect& geometry, QWidget* parent)
{
    auto* picture = new QLabel(parent);
    picture->setObjectName(name);
    picture->setGeometry(geometry);
    picture->setPixmap(ui_assets::artwork(artwork));
    return picture;
}

}  // namespace

MainWindow::MainWindow(window_common::Shell& shell, engine::ConversionSettings& settings, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint), shell_(shell), settings_(settings)
{
    buildControls();
    connectCommands();
    connectHighlight();
}

MainWindow::~MainWindow()
{
    // Stops in order of dependence: the update check, then the run (its destructor waits for its
    // workers), then the thumbnail worker, whose wait handles events so its calls to the list can
    // complete.
    stopUpdateCheck();
    run_.reset();
    appQuitting_.store(1);
    waitForThumbnailWorker();
    // Closing the native window below takes the focus from the list, after this class is gone.
    imageList_->disconnect(this);
    // Removed so that no event reaches the filter of a window being destroyed.
    imageList_->viewport()->removeEventFilter(this);
    previewBoard_->removeEventFilter(this);
}

void MainWindow::buildControls()
{
    setFixedSize(kWidth, kHeight);
    setMouseTracking(true);
    setWindowIcon(QIcon(ui_assets::artworkPath(QStringLiteral("app-icon"))));
    // Drawn by paintEvent under every child widget.
    background_ = ui_assets::artwork(QStringLiteral("window-background"));

    openLink_ = new window_common::ClickArea(QStringLiteral("透明标签_打开连接"), this);
    openLink_->setGeometry(32, 32, 472, 40);
    openLink_->setToolTip(QString::fromUtf8(window_common::kProductWebSite.data(), qsizetype(window_common::kProductWebSite.size())));

    listHeader_ = pictureBox(QStringLiteral("图片框_列表头"), QStringLiteral("list-header"), {-1, 96, 623, 23}, this);

    imageList_ = new image_list::ImageList(shell_, this);
    imageList_->setGeometry(72, 118, 616, 322);
    imageList_->setHeaderPicture(listHeader_);

    // The three 1-pixel accent lines and the panel form the row highlight; hideHighlight hides all
    // four, and rowHeight reads the left line's height.
    highlightTop_ = accentShape(QStringLiteral("外形框_跟随高亮条上"), {72, 117, 768, 1}, this);
    highlightBottom_ = accentShape(QStringLiteral("外形框_跟随高亮条下"), {72, 149, 768, 1}, this);
    highlightLeft_ = accentShape(QStringLiteral("外形框_跟随高亮条左"), {72, 118, 1, 32}, this);
    detailPanel_ = accentShape(QStringLiteral("外形框_高亮详细信息"), {408, 118, 184, 322}, this);
    previewBoard_ = new QLabel(detailPanel_);
    previewBoard_->setObjectName(QStringLiteral("画板_预览图"));
    // Same 160 × 120 size as the thumbnail box, so a thumbnail fits without scaling.
    previewBoard_->setGeometry(11, 10, 160, 120);
    detailText_ = new QTextEdit(detailPanel_);
    detailText_->setObjectName(QStringLiteral("编辑框_高亮详细信息1"));
    detailText_->setGeometry(8, 242, 168, 72);
    detailText_->setReadOnly(true);
    detailText_->setFrameShape(QFrame::NoFrame);
    detailText_->setFont(window_common::programFont(12));
    detailText_->setStyleSheet(QStringLiteral("QTextEdit { background: rgb(242, 15, 151); color: white; }"));
    hoverDelayTimer_ = new QTimer(detailPanel_);
    hoverDelayTimer_->setObjectName(QStringLiteral("时钟_延时显示高亮条"));

    addButton_ = new window_common::PictureButton(QStringLiteral("图形按钮_列表添加"), QStringLiteral("button-add"), this);
    addButton_->setGeometry(32, 148, 40, 40);
    addButton_->setToolTip(QStringLiteral("添加图片"));
    removeButton_ = new window_common::PictureButton(QStringLiteral("图形按钮_列表删除"), QStringLiteral("button-remove"), this);
    removeButton_->setGeometry(32, 196, 40, 40);
    removeButton_->setToolTip(QStringLiteral("清空列表"));
    startButton_ = new window_common::PictureButton(QStringLiteral("图形按钮_开始转换"), QStringLiteral("button-start"), this);
    startButton_->setGeometry(696, 264, 130, 40);
    settingsButton_ = new window_common::PictureButton(QStringLiteral("图形按钮_转换设置"), QStringLiteral("button-settings"), this);
    settingsButton_->setGeometry(696, 328, 130, 40);
    // The stop button shares the settings button's place.
    stopButton_ = new window_common::PictureButton(QStringLiteral("图形按钮_停止转换"), QStringLiteral("button-stop"), this);
    stopButton_->setGeometry(696, 328, 130, 40);
    aboutButton_ = new window_common::PictureButton(QStringLiteral("图形按钮_关于"), QStringLiteral("button-about"), this);
    aboutButton_->setGeometry(696, 392, 130, 40);

    progressBar_ = accentShape(QStringLiteral("标签_进度条"), {72, 440, 10, 2}, this);

    folderCaption_ =
        pictureBox(QStringLiteral("图片框_保存目录"), QStringLiteral("folder-caption"), {64, 448, 70, 30}, this);
    outputFolder_ = new QLineEdit(this);
    outputFolder_->setObjectName(QStringLiteral("编辑框_保存目录"));
    outputFolder_->setGeometry(144, 453, 494, 20);
    outputFolder_->setFont(window_common::programFont(13));
    outputFolder_->setAcceptDrops(false);  // dropped files are pictures to add, wherever they land
    outputFolder_->setPlaceholderText(QStringLiteral("转换后图片的保存目录"));
    outputFolder_->setStyleSheet(QStringLiteral(
        "QLineEdit { background: rgb(30, 30, 34); color: white; border: none; padding: 0 4px;"
        " selection-background-color: rgb(242, 15, 151); }"
        "QLineEdit:disabled { color: rgb(128, 128, 136); }"));
    browseButton_ = new window_common::PictureButton(QStringLiteral("图形按钮_浏览保存目录"), QStringLiteral("button-browse"), this);
    browseButton_->setGeometry(638, 453, 50, 20);

    updateNotice_ = new QLabel(QStringLiteral("发现新版，正在更新..."), this);
    updateNotice_->setObjectName(QStringLiteral("透明标签_更新提示"));
    updateNotice_->setGeometry(8, 479, 824, 20);
    updateNotice_->setFont(window_common::programFont(12));
    updateNotice_->setStyleSheet(QStringLiteral("QLabel { color: rgb(255, 96, 190); background: transparent; }"));

    minimizeButton_ = new window_common::PictureButton(QStringLiteral("图形按钮_最小化"), QStringLiteral("button-minimize"), this);
    minimizeButton_->setGeometry(774, 0, 30, 30);
    closeButton_ = new window_common::PictureButton(QStringLiteral("图形按钮_关闭"), QStringLiteral("button-close"), this);
    closeButton_->setGeometry(806, 0, 30, 30);

    fadeInTimer_ = new QTimer(this);
    fadeInTimer_->setObjectName(QStringLiteral("时钟_淡入启动"));
    fadeInTimer_->setSingleShot(true);

    // The list lies over the lower edge of its title picture.
    imageList_->raise();
    // Raised after the list so the highlight lines and panel draw over its rows.
    for (QWidget* shape : {highlightTop_, highlightBottom_, highlightLeft_, detailPanel_}) shape->raise();

    rowPopup_ = new RowPopup(shell_, this);
}

void MainWindow::connectCommands()
{
    connect(openLink_, &window_common::ClickArea::released, this,
            [this] { shell_.openUrl(this, std::string(window_common::kProductWebSite)); });
    connect(addButton_, &QAbstractButton::clicked, this, &MainWindow::addImagesFromDialog);
    connect(removeButton_, &QAbstractButton::clicked, this, &MainWindow::clearImageList);
    connect(startButton_, &QAbstractButton::clicked, this, &MainWindow::startConversionRun);
    connect(stopButton_, &QAbstractButton::clicked, this, &MainWindow::stopConversionRun);
    connect(settingsButton_, &QAbstractButton::clicked, this, &MainWindow::openSettingsWindow);
    connect(aboutButton_, &QAbstractButton::clicked, this, &MainWindow::openAboutWindow);
    connect(browseButton_, &QAbstractButton::clicked, this, &MainWindow::browseOutputFolder);
    connect(minimizeButton_, &QAbstractButton::clicked, this, &QWidget::showMinimized);
    connect(closeButton_, &QAbstractButton::clicked, this, &QWidget::close);
    connect(fadeInTimer_, &QTimer::timeout, this, &MainWindow::fadeInMainWindow);
    connect(imageList_, &image_list::ImageList::rightClicked, this, &MainWindow::onListRowRightClicked);
    // Pressing in the list or leaving it drops the highlight, as moving onto the bare background
    // does.
    connect(imageList_, &image_list::ImageList::leftButtonPressed, this, &MainWindow::hideHighlight);
    connect(imageList_, &image_list::ImageList::focusLost, this, &MainWindow::hideHighlight);
}

bool MainWindow::onMainWindowCreated()
{
    // Later steps rely on the earlier ones; the order is the start-up order of the program.
    if (!instanceLock_.acquire(settings_store::userFolder(settings_store::FolderKind::Temporary))) return false;
    // Installed only after the lock is held, so a second start, which returns false above, never
    // installs it.
    window_common::installFatalErrorReport(shell_);
    // The row popup is loaded with the window (hidden, transparent); the window is frameless and
    // its shadow is the window manager's.
    setWindowOpacity(0.0);
    image_list::installRowColours(*imageList_, QColor(99, 99, 99), QColor(105, 105, 105));
    // Cleared before startThumbnailWorker hands it to the worker; the destructor and
    // onMainWindowDestroyed set it again before waiting for the worker.
    appQuitting_.store(0);
    setWindowTitle(QString::fromUtf8(kWindowTitle));
    updateNotice_->hide();
    listHeader_->hide();
    finishConversionRun();
    image_list::registerDropTarget(
        this, [this](QWidget*, const std::string& paths) { image_list::addImageFiles(*imageList_, paths); });
    // Measured from the list's layout, which needs no rows.
    const int top0 = imageList_->rowTop(0);
    highlightLeft_->resize(1, imageList_->rowTop(1) - top0);
    highlightedRow_ = -1;
    hideHighlight();
    imageList_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Moves the panel to the window's right edge: the window width minus the panel's 184 pixels.
    detailPanel_->move(width() - detailPanel_->width(), detailPanel_->y());
    // Loaded before the update check and the thumbnail worker start; the settings are all zero
    // until here.
    settings_store::loadSettings(settings_);
    startUpdateCheck();
    startThumbnailWorker();
    // The window is shown at opacity 0 by main; the fade starts 100 ms later.
    fadeInTimer_->start(100);
    return true;
}

bool MainWindow::fadeTo(const std::vector<int>& alphas)
{
    // The window thread is busy with the fade as far as the user is concerned; the window system
    // and the workers' calls are still served, and each step is drawn. What they run may delete
    // the window.
    const QPointer<MainWindow> alive(this);
    for (int alpha : alphas) {
        setWindowOpacity(alpha / 255.0);
        window_common::waitHandlingEvents(20, QEventLoop::ExcludeUserInputEvents);
        // Events handled during the wait may delete the window; false then tells the caller not to
        // touch any member.
        if (!alive) return false;
    }
    return true;
}

void MainWindow::fadeInMainWindow()
{
    fadeInTimer_->stop();
    // Full opacity is set after the last step, whatever alpha that step had, and only if the
    // window still exists.
    if (fadeTo(window_common::alphaSteps(60, 25, 250))) setWindowOpacity(1.0);
}

bool MainWindow::queryCloseMainWindow()
{
    // A visible update notice means an update is under way; closing is refused until it is done.
    if (!updateNotice_->isHidden()) {
        shell_.messageBox(this, QMessageBox::Information, QStringLiteral("正在更新"), QStringLiteral("请等待更新完毕"),
                          QMessageBox::Ok);
        return false;
    }
    if (conversionRunning()) {
        shell_.messageBox(this, QMessageBox::Information, QStringLiteral("正在转换"),
                          QStringLiteral("请先停止转换后再关闭"), QMessageBox::Ok);
        return false;
    }
    // The fade-out is the last step; its result is false only when the window was deleted during
    // it.
    return fadeTo(window_common::alphaSteps(250, -30, 50));
}

void MainWindow::destroyMainWindow()
{
    // Skips queryCloseMainWindow, so neither the refusals nor the fade-out apply.
    closeWithoutQuery_ = true;
    close();
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // A second close request arriving during the fade-out is the same close.
    if (closing_ || destroyed_) {
        event->ignore();
        return;
    }
    const QPointer<MainWindow> alive(this);
    closing_ = true;
    // closing_ stays set for the whole query, which shows message boxes and fades, so a close
    // request arriving meanwhile is ignored.
    const bool agreed = closeWithoutQuery_ || queryCloseMainWindow();
    // The window was deleted inside the query; no member may be touched.
    if (!alive) return;
    closing_ = false;
    if (!agreed) {
        // Restores full opacity before the window stays open.
        setWindowOpacity(1.0);
        event->ignore();
        return;
    }
    event->accept();
    // destroyed_, set there, makes every later close request ignored.
    onMainWindowDestroyed();
}

void MainWindow::onMainWindowDestroyed()
{
    destroyed_ = true;
    appQuitting_.store(1);
    rowPopup_->hide();
    hide();
    stopUpdateCheck();
    // Only an update closes the window during a run; the picture being converted is finished,
    // and the list shows where the run ended.
    if (conversionRunning()) {
        // stopAndWait drops the reports still on their way, so the final statuses are copied from
        // the run's own rows into the list.
        run_->stopAndWait();
        const std::vector<RunRow>& rows = run_->rows();
        for (int row = 0; row < int(rows.size()); ++row) imageList_->setRowStatus(row, rows[std::size_t(row)].status);
        finishConversionRun();
    }
    // appQuitting_ was set above, so the worker leaves its loop; the wait handles events
    // meanwhile.
    waitForThumbnailWorker();
}

void MainWindow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.drawPixmap(0, 0, background_);
}

void MainWindow::mouseMoveEvent(QMouseEvent* event)
{
    QWidget::mouseMoveEvent(event);
    // Only a move over the bare background, not over any child, drops the highlight and the row
    // popup.
    if (childAt(event->position().toPoint())) return;
    if (highlightShown_) hideHighlight();
    closeRowPopup();
}

void MainWindow::mousePressEvent(QMouseEvent* event)
{
    // The window has no frame: dragging its background moves it.
    if (event->button() == Qt::LeftButton && !childAt(event->position().toPoint()) && windowHandle())
        windowHandle()->startSystemMove();
    QWidget::mousePressEvent(event);
}

void MainWindow::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // Repaints the window when it becomes active again.
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) update();
}

int MainWindow::rowHeight() const
{
    // Valid only after onMainWindowCreated has sized the left line to one row.
    return highlightLeft_->height();
}

void MainWindow::hideHighlight()
{
    for (QWidget* shape : {highlightLeft_, highlightTop_, highlightBottom_, detailPanel_}) shape->hide();
    // -1 marks that no row is highlighted.
    highlightedRow_ = -1;
    highlightShown_ = false;
}

void MainWindow::addImagesFromDialog()
{
    hideHighlight();
    const std::string paths = window_common::openFileDialog(shell_, this, true, QStringLiteral("请浏览添加图片文件"),
                                                         window_common::kOpenDialogFilter);
    image_list::addImageFiles(*imageList_, paths);
}

void MainWindow::clearImageList()
{
    hideHighlight();
    // During a run the list is left alone: the run reports statuses by row index into these rows.
    if (!conversionRunning()) imageList_->clearRows();
}

void MainWindow::browseOutputFolder()
{
    const std::string folder =
        window_common::chooseFolder(shell_, this, QStringLiteral("请选择保存转换后图片的文件夹"));
    // The chosen folder, in the file system's byte encoding, is decoded to text for the edit box.
    outputFolder_->setText(QFile::decodeName(QByteArray::fromStdString(folder)));
}

void MainWindow::onListRowRightClicked()
{
    const int row = imageList_->selectedRow();
    // A right click with no selected row opens nothing.
    if (row >= 0) openRowPopup(row);
}

void MainWindow::openRowPopup(int row)
{
    const std::string path = imageList_->cellText(row, image_list::kPathColumn);
    // Rows without a path get no popup.
    if (path.empty()) return;
    // The list's rectangle in the coordinates of the window's parent, here the screen, which
    // placeRowPopup receives with the row's top and height.
    const QRect list(geometry().topLeft() + imageList_->pos(), imageList_->size());
    rowPopup_->openRowPopup(path, placeRowPopup(list, imageList_->rowTop(row), rowHeight()));
}

void MainWindow::closeRowPopup()
{
    rowPopup_->closeRowPopup();
}

void MainWindow::openSettingsWindow()
{
    const int selected = imageList_->selectedRow();
    auto* window = new settings_window::SettingsWindow(
        shell_, settings_, selected < 0 ? std::string() : imageList_->cellText(selected, image_list::kPathColumn), this);
    // Parented to the main window and deleted when closed, so each click builds a fresh window.
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
}

void MainWindow::openAboutWindow()
{
    // Non-modal and owned by the main window; it deletes itself once it has faded out.
    auto* aboutWindow = new about::AboutWindow(shell_, this, about::programFileName());
    // Activated as well as shown so it comes in front of the main window.
    aboutWindow->show();
    aboutWindow->activateWindow();
}

void MainWindow::startUpdateCheck()
{
    // Does nothing when no options are set, when they name no info address, or when a check
    // already exists.
    if (!updateCheckOptions_ || updateCheckOptions_->infoUrl.empty() || updateCheck_) return;
    updateView_ = std::make_shared<WindowUpdateView>(*this);
    updateCheck_ = std::make_unique<update::BackgroundUpdateCheck>(updateView_, *updateCheckOptions_);
}

void MainWindow::stopUpdateCheck()
{
    if (!updateCheck_) return;
    // Detached first so that reports arriving during the wait no longer reach the window.
    updateView_->detach();
    updateCheck_->requestStop();
    // A request ends within about a second of the stop; none may be in flight when the process
    // ends. The check holds no lock the GUI thread needs, so a bounded wait is enough.
    QElapsedTimer waited;
    waited.start();
    while (updateCheck_->running() && waited.elapsed() < 2000) window_common::waitHandlingEvents(10);
}

void MainWindow::startThumbnailWorker()
{
    // A fresh worker starts with no records.
    if (thumbnails_) waitForThumbnailWorker();
    // Built over the list, then started with appQuitting_ as its end signal.
    thumbnails_ = std::make_unique<image_list::ThumbnailWorker>(*imageList_);
    thumbnails_->start(appQuitting_);
}

void MainWindow::waitForThumbnailWorker()
{
    // Does nothing when no worker was ever started; waitForEnd keeps handling events while the
    // worker's list calls finish.
    if (thumbnails_) thumbnails_->waitForEnd();
}

}  // namespace pixavo::main_window
