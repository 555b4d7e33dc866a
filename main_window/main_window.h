#pragma once
// The main window: an 840 × 500 borderless window drawn from artwork, with the image list, the
// commands around it, the row popup, and what a conversion run reports.

#include "engine/conversion_settings.h"
#include "image_list/image_list.h"
#include "image_list/thumbnail_worker.h"
#include "main_window/instance_channel.h"
#include "main_window/single_instance.h"
#include "pixavo_version.h"
#include "update/update_check.h"
#include "window_common/shell.h"

#include <QPixmap>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QTextEdit;

namespace pixavo::window_common {
class ClickArea;
class PictureButton;
}  // namespace pixavo::window_common

namespace pixavo::main_window {

class ConversionRun;
class RowHighlight;
class RowPopup;
class WindowUpdateView;

inline constexpr const char* kWindowTitle = "Pixavo图片转换 " PIXAVO_VERSION_TEXT;

// The progress bar's width for `done` of `total` rows on a track of `trackWidth` pixels:
// trunc(done / total × trackWidth).
int progressBarWidth(int done, int total, int trackWidth);

class MainWindow final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MainWindow)

public:
    static constexpr int kWidth = 840;
    static constexpr int kHeight = 500;

    // Builds the controls. `settings` is the process-wide record the run converts with; it is
    // loaded from the configuration file by onMainWindowCreated.
    MainWindow(window_common::Shell& shell, engine::ConversionSettings& settings, QWidget* parent = nullptr);
    // Waits for a run still converting (stopping it first) so no worker outlives the window.
    ~MainWindow() override;

    // Where and how the update check started by onMainWindowCreated asks; nothing means no
    // check. The default asks the program's update address.
    void setUpdateCheck(std::optional<update::UpdateCheckOptions> options) { updateCheckOptions_ = std::move(options); }
    // The running or finished update check, if one was started.
    const update::BackgroundUpdateCheck* updateCheck() const { return updateCheck_.get(); }

    // The start-up sequence, before the window is shown. False when another copy of the program
    // runs: the caller then ends the process silently with exit code 0.
    bool onMainWindowCreated();

    // Adds the files and the pictures directly in the folders of `paths` to the list, as a drop
    // would: the way files given on the command line arrive, from this start or a later one.
    void openFiles(const std::vector<std::string>& paths);
    // Shows the window if minimized and brings it to the front, using the launcher's focus
    // permission of a later start when there is one.
    void bringToFront(const OpenRequest& request = {});

    // The may-close query: refuses (with a message) while the update notice is visible or a run
    // converts; otherwise fades the window out and agrees.
    bool queryCloseMainWindow();
    // Closes the window without the may-close query: the way an update ends the program.
    void destroyMainWindow();

    void startConversionRun();
    void stopConversionRun();
    void finishConversionRun();
    bool conversionRunning() const;
    // The current or last run; null before the first.
    ConversionRun* conversionRun() { return run_.get(); }
    // How many pictures the next runs convert at once; 0 (the default) means one per core.
    void setRunWorkers(int workers) { runWorkers_ = workers; }

signals:
    // The run has ended or been stopped and the window is idle again.
    void conversionRunFinished();

public:
    void openRowPopup(int row);
    void closeRowPopup();
    // Puts the outline and the detail panel on the row; false when it does nothing or hides.
    bool showHighlight(int row);
    void hideHighlight();
    bool highlightShown() const;
    int highlightedRow() const;

    // The row pitch of the list, as measured at start-up.
    int rowHeight() const;
    bool appQuitting() const { return appQuitting_.load() != 0; }

    image_list::ImageList& imageList() { return *imageList_; }
    // `透明标签_更新提示`: while it is visible the window refuses to close.
    QLabel& updateNotice() { return *updateNotice_; }
    RowPopup& rowPopup() { return *rowPopup_; }
    // The thumbnails of the rows; null before start-up.
    image_list::ThumbnailWorker* thumbnails() { return thumbnails_.get(); }
    engine::ConversionSettings& conversionSettings() { return settings_; }
    window_common::Shell& shell() { return shell_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void buildControls();
    void connectCommands();
    void fadeInMainWindow();
    void onMainWindowDestroyed();
    // False when the window was deleted during the fade.
    bool fadeTo(const std::vector<int>& alphas);

    // Commands.
    void addImagesFromDialog();
    void clearImageList();
    void browseOutputFolder();
    void openSettingsWindow();
    void openAboutWindow();
    void onListRowRightClicked();

    // Later parts of start-up and shutdown that have nothing to do yet.
    void startUpdateCheck();
    void stopUpdateCheck();
    void startThumbnailWorker();
    void waitForThumbnailWorker();

    window_common::Shell& shell_;
    engine::ConversionSettings& settings_;
    SingleInstanceLock instanceLock_;
    InstanceServer* instanceServer_;  // later starts of the program reach this copy through it
    QPixmap background_;

    window_common::ClickArea* openLink_;            // 透明标签_打开连接
    QLabel* listHeader_;             // 图片框_列表头
    image_list::ImageList* imageList_;  // 超级列表框_图片文件
    window_common::PictureButton* addButton_;       // 图形按钮_列表添加
    window_common::PictureButton* removeButton_;    // 图形按钮_列表删除
    window_common::PictureButton* startButton_;     // 图形按钮_开始转换
    window_common::PictureButton* settingsButton_;  // 图形按钮_转换设置
    window_common::PictureButton* stopButton_;      // 图形按钮_停止转换
    window_common::PictureButton* aboutButton_;     // 图形按钮_关于
    QWidget* progressBar_;           // 标签_进度条
    QLabel* folderCaption_;          // 图片框_保存目录
    QLineEdit* outputFolder_;        // 编辑框_保存目录
    window_common::PictureButton* browseButton_;    // 图形按钮_浏览保存目录
    QLabel* updateNotice_;           // 透明标签_更新提示
    window_common::PictureButton* minimizeButton_;  // 图形按钮_最小化
    window_common::PictureButton* closeButton_;     // 图形按钮_关闭
    QTimer* fadeInTimer_;            // 时钟_淡入启动
    RowPopup* rowPopup_;
    RowHighlight* highlight_;

    std::optional<update::UpdateCheckOptions> updateCheckOptions_{update::UpdateCheckOptions{}};
    std::shared_ptr<WindowUpdateView> updateView_;
    std::unique_ptr<update::BackgroundUpdateCheck> updateCheck_;

    std::atomic<int> appQuitting_{0};
    std::unique_ptr<image_list::ThumbnailWorker> thumbnails_;
    bool closing_ = false;
    bool closeWithoutQuery_ = false;
    bool destroyed_ = false;

    std::unique_ptr<ConversionRun> run_;
    int runTrackWidth_ = 0;  // the list's width when the run started
    int runWorkers_ = 0;
};

}  // namespace pixavo::main_window
