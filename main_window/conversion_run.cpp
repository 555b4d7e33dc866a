// The window half of a conversion run: the checks and questions before it starts, the window's
// run and idle states, and the worker's view of the window.
#include "main_window/main_window.h"

#include "image_list/image_list_model.h"
#include "main_window/row_popup.h"
#include "window_common/fades.h"
#include "window_common/gui_thread.h"
#include "window_common/picture_button.h"

#include <QApplication>
#include <QFile>
#include <QLineEdit>

#include <exception>
#include <filesystem>
#include <unistd.h>

namespace pixavo::main_window {

using engine::RowStatus;
using engine::RunMode;

namespace {

void information(window_common::Shell& shell, QWidget* owner, const char* title, const char* text)
{
    shell.messageBox(owner, QMessageBox::Information, QString::fromUtf8(title), QString::fromUtf8(text),
                     QMessageBox::Ok);
}

}  // namespace

void MainWindow::startConversionRun()
{
    if (conversionRunning()) return;
    // The previous run's thread has made its last call to the window already.
    if (worker_.joinable()) worker_.join();
    const int n = imageList_->rowCount();
    if (n == 0) {
        information(shell_, this, "无图片", "请先添加或拖拉需要转换的图片文件到列表");
        return;
    }
    std::string folder = QFile::encodeName(outputFolder_->text()).toStdString();
    if (folder.empty()) {
        information(shell_, this, "保存目录", "请先浏览保存转换后图片的目录");
        return;
    }
    if (folder.back() != '/') {
        folder += '/';
        outputFolder_->setText(QFile::decodeName(QByteArray::fromStdString(folder)));
    }
    // A folder typed as a relative path means the one under the folder we are in now; changing
    // into it must not move the outputs one level further down.
    std::error_code error;
    const std::string absoluteFolder = std::filesystem::absolute(folder, error).string();
    if (error || ::chdir(folder.c_str()) != 0) {
        information(shell_, this, "保存目录", "保存目录错误或不存在，请重新浏览");
        return;
    }

    int pending = 0;
    for (int row = 0; row < n; ++row)
        if (imageList_->rowStatus(row) == RowStatus::Pending) ++pending;
    RunMode mode = RunMode::ConvertAll;
    if (pending > 0 && pending < n) {
        const QMessageBox::StandardButton answer = shell_.messageBox(
            this, QMessageBox::Question, QStringLiteral("继续转换"),
            QStringLiteral("有一部分图片已经转换，是否继续转换未处理的图片？\n\n是，只转换未处理的图片\n否，重新转换全部图片\n"
                           "取消，取消转换"),
            QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        if (answer == QMessageBox::Yes)
            mode = RunMode::ContinuePending;
        else if (answer != QMessageBox::No)
            return;
    } else if (pending == 0) {
        const QMessageBox::StandardButton answer =
            shell_.messageBox(this, QMessageBox::Question, QStringLiteral("重新转换"),
                              QStringLiteral("所有图片已经转换过，是否重新转换？"), QMessageBox::Yes | QMessageBox::No);
        if (answer != QMessageBox::Yes) return;
    }

    stopButton_->show();
    stopButtonVisible_.store(true);
    for (QWidget* control : {static_cast<QWidget*>(startButton_), static_cast<QWidget*>(settingsButton_),
                             static_cast<QWidget*>(removeButton_), static_cast<QWidget*>(addButton_)})
        control->hide();
    progressBar_->resize(0, progressBar_->height());
    outputFolder_->setEnabled(false);
    browseButton_->setEnabled(false);
    imageList_->setConversionRunning(true);

    // Nothing but the run changes the rows, their paths or their statuses while it lasts, and the
    // window's size is fixed: the worker reads its own copy of them instead of asking the GUI
    // thread, and only its changes to the window wait for the GUI thread.
    runPaths_.assign(std::size_t(n), {});
    runStatuses_.assign(std::size_t(n), RowStatus::Pending);
    for (int row = 0; row < n; ++row) {
        runPaths_[std::size_t(row)] = imageList_->cellText(row, image_list::kPathColumn);
        runStatuses_[std::size_t(row)] = imageList_->rowStatus(row);
    }
    runTrackWidth_ = imageList_->width();
    workerDone_.store(false);
    // The settings window cannot open during a run, so a copy taken now is what every picture
    // would have read anyway.
    worker_ = std::thread([this, mode, absoluteFolder, settings = settings_] {
        try {
            engine::conversionWorker(mode, *this, absoluteFolder, settings, /*decodeAhead=*/true);
        } catch (const std::exception&) {
            // Out of memory and the like end the run as a stop does; the row in hand keeps its icon.
            window_common::callOnGuiThread(this, [this] { finishConversionRun(); });
        }
        workerDone_.store(true);
    });
}

void MainWindow::stopConversionRun()
{
    stopButton_->hide();
    stopButtonVisible_.store(false);
}

void MainWindow::finishConversionRun()
{
    stopButton_->hide();
    stopButtonVisible_.store(false);
    for (QWidget* control : {static_cast<QWidget*>(startButton_), static_cast<QWidget*>(settingsButton_),
                             static_cast<QWidget*>(removeButton_), static_cast<QWidget*>(addButton_)})
        control->show();
    progressBar_->resize(0, progressBar_->height());
    outputFolder_->setEnabled(true);
    browseButton_->setEnabled(true);
    imageList_->setConversionRunning(false);
    update();
}

void MainWindow::waitForConversionWorker()
{
    if (!worker_.joinable()) return;
    // The worker needs the GUI thread for every step, so the wait keeps serving it.
    while (!workerDone_.load()) {
        stopConversionRun();
        window_common::waitHandlingEvents(10);
    }
    worker_.join();
}

int MainWindow::rowCount()
{
    return int(runPaths_.size());
}

std::string MainWindow::rowPath(int row)
{
    return row >= 0 && row < rowCount() ? runPaths_[std::size_t(row)] : std::string();
}

RowStatus MainWindow::rowStatus(int row)
{
    return row >= 0 && row < rowCount() ? runStatuses_[std::size_t(row)] : RowStatus::Pending;
}

void MainWindow::setRowStatus(int row, RowStatus status)
{
    if (row >= 0 && row < rowCount()) runStatuses_[std::size_t(row)] = status;
    window_common::callOnGuiThread(this, [this, row, status] { imageList_->setRowStatus(row, status); });
}

void MainWindow::ensureVisible(int row)
{
    // Scrolling would pull the row away from under the highlight or the popup.
    window_common::callOnGuiThread(this, [this, row] {
        if (!highlightShown_ && !rowPopup_->isVisible()) imageList_->ensureVisible(row);
    });
}

int MainWindow::progressTrackWidth()
{
    return runTrackWidth_;
}

void MainWindow::setProgressWidth(int width)
{
    window_common::callOnGuiThread(this, [this, width] { progressBar_->resize(width, progressBar_->height()); });
}

bool MainWindow::stopRequested()
{
    // The stop request is the stop button going out of sight; the flag follows it.
    return !stopButtonVisible_.load();
}

void MainWindow::finish()
{
    window_common::callOnGuiThread(this, [this] {
        finishConversionRun();
        QApplication::alert(this, 2000);
    });
}

}  // namespace pixavo::main_window
