#pragma once
// The settings window "图片转换设置": an 872 × 600 modal window whose controls are the working copy
// of the conversion options. It keeps the dependent controls consistent while the user edits,
// shows a live preview rendered on a worker thread by the same engine as a run, stores the
// options on OK and forgets them on Cancel. Whatever way it closes, it stops the preview worker
// (processing events while it waits) and deletes the preview's temporary files.

#include "engine/conversion_settings.h"
#include "window_common/shell.h"

#include <QByteArray>
#include <QImage>
#include <QWidget>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

class QAbstractEventDispatcher;
class QCheckBox;
class QComboBox;
class QLabel;

namespace pixavo::window_common {
class ClickArea;
class PictureButton;
}

namespace pixavo::settings_window {

class ColorPicker;
class FileBox;
class NumberBox;
class ShapeBox;

// The preview picture box: the rendered file's bytes and the picture shown for them, scaled down
// to fit, centred, aspect kept. A double-click is reported.
class PreviewPicture final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PreviewPicture)

public:
    PreviewPicture(const QString& objectName, QWidget* parent);

    // Empty bytes clear the picture.
    void setPicture(const QByteArray& bytes, const QImage& image);
    const QByteArray& pictureBytes() const { return bytes_; }
    const QImage& image() const { return image_; }
    // Where the picture is drawn inside the box.
    QRect imageRect() const;

signals:
    void doubleClicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    QByteArray bytes_;
    QImage image_;
};

// Renders the preview: the engine's convertImage unless a test stands in for it.
using PreviewRenderer =
    std::function<bool(const std::string& source, std::string& output, const engine::ConversionSettings& settings)>;

class SettingsWindow final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SettingsWindow)

public:
    static constexpr int kWidth = 872;
    static constexpr int kHeight = 600;
    // Fill of a lit position cell; unlit cells are white.
    static constexpr QRgb kLitCellColor = qRgb(242, 15, 151);

    // Builds the controls from `settings` (the process-wide record, replaced on OK) and starts
    // the preview worker. The preview shows the picture at `selectedPicture` (the list's selected
    // row), or the sample photo when it is empty.
    SettingsWindow(window_common::Shell& shell, engine::ConversionSettings& settings, std::string selectedPicture,
                   QWidget* parent = nullptr, PreviewRenderer renderer = {});
    // Stops the preview worker and deletes its files when the window was never closed.
    ~SettingsWindow() override;

    // The record's values into the controls, and the controls into a record (every member; hidden
    // and disabled controls are read like any other).
    void showSettingsInControls();
    void readSettingsFromControls(engine::ConversionSettings& record) const;

    // The rules that keep dependent controls consistent; each marks the preview out of date.
    void applyResizeModeRules();
    void applyKeepAspectRule();
    void mirrorWidthToHeight();
    void applyWatermarkModeRules();
    void paintPositionCells();
    // Cell N = 1 … 9 toggles bit N − 1 of the edited positions.
    void toggleWatermarkPosition(int cell);

    // Commands.
    void chooseWatermarkFile();
    void chooseBackgroundColor();
    void openPreviewFile();
    void confirmSettings();
    void cancelSettings();

    std::int32_t editedPositions() const { return editedPositions_; }
    // 1 while a change waits for the preview worker.
    int previewDirty() const { return previewDirty_.load(); }
    // Renders finished and shown (or blanked) so far.
    int renderCount() const { return renderCount_.load(); }
    // The file the preview was last rendered into; empty before the first render.
    std::string previewOutputPath() const;
    const std::string& temporaryFolder() const { return temporaryFolder_; }
    PreviewPicture& previewPicture() const { return *previewPicture_; }

signals:
    // An option changed: the preview is out of date until the worker renders it again.
    void previewOutOfDate();
    // A render has been shown (or has blanked the preview).
    void previewRendered();

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void buildControls();
    void connectHandlers();
    void markPreviewDirty();

    // The preview worker's thread body and its steps.
    void previewWorker();
    void renderPreview(const std::string& source);
    // Hides the window, waits for the worker while handling events, deletes the preview files.
    void onSettingsWindowDestroyed();

    window_common::Shell& shell_;
    engine::ConversionSettings& settings_;
    // The main window's list; it may go before this window when the main window is destroyed.
    const std::string selectedPicture_;
    PreviewRenderer renderer_;
    const std::string temporaryFolder_;

    QLabel* title_;                    // 图片框_标题
    QComboBox* format_;                // 组合框_图片转换格式
    NumberBox* rotation_;              // 编辑框_图片转换旋转角度
    ColorPicker* backgroundColor_;     // 颜色选择器_图片转换背景颜色
    QComboBox* resizeMode_;            // 组合框_图片转换尺寸类型
    QWidget* resizePanel_;             // 外形框_尺寸调整
    QCheckBox* keepAspectRatio_;       // 编辑框_图片转换尺寸保持纵横比
    NumberBox* width_;                 // 编辑框_图片转换尺寸宽度
    QLabel* widthUnit_;                // 标签1
    NumberBox* height_;                // 编辑框_图片转换尺寸高度
    QLabel* heightUnit_;               // 标签2
    QComboBox* watermarkMode_;         // 组合框_图片转换水印类型
    QLabel* watermarkFileLabel_;       // 标签_水印图片
    FileBox* watermarkFile_;           // 编辑框_图片转换水印图片文件
    QLabel* transparencyLabel_;        // 标签_水印透明度1
    NumberBox* transparency_;          // 编辑框_图片转换水印透明度
    QLabel* transparencyUnit_;         // 标签_水印透明度2
    QWidget* fixedPanel_;              // 外形框_添加水印_固定位置
    ShapeBox* positionCells_[9];       // 外形框_水印位置1 … 9
    window_common::ClickArea* positionClicks_[9];  // 透明标签_水印位置1 … 9
    QWidget* randomPanel_;             // 外形框_添加水印_随机位置
    NumberBox* randomCount_;           // 编辑框_图片转换水印随机添加数量
    NumberBox* randomScale_;           // 编辑框_图片转换水印随机缩放百分比
    PreviewPicture* previewPicture_;   // 图片框_预览图
    window_common::PictureButton* okButton_;      // 图形按钮_确定
    window_common::PictureButton* cancelButton_;  // 图形按钮_取消

    std::int32_t editedPositions_ = 0;
    bool destroyed_ = false;

    // Shared with the preview worker.
    std::atomic<int> previewDirty_{0};
    std::atomic<int> renderCount_{0};
    std::atomic<bool> previewRunning_{false};
    std::atomic<bool> previewWorkerDone_{true};
    std::mutex wakeMutex_;
    std::condition_variable wake_;
    mutable std::mutex outputPathMutex_;
    std::string previewOutputPath_;
    // The GUI thread's event dispatcher, which the worker wakes when it ends.
    QAbstractEventDispatcher* guiDispatcher_ = nullptr;
    std::thread previewWorkerThread_;
};

}  // namespace pixavo::settings_window
