// The window's side of a conversion run: the checks and questions before it starts, the
// window's run and idle states, and showing what the run reports.
#include "main_window/main_window.h"

#include "engine/output_geometry.h"
#include "image_list/image_list_model.h"
#include "main_window/conversion_run.h"
#include "main_window/row_popup.h"
#include "window_common/picture_button.h"

#include <QApplication>
#include <QFile>
#include <QLineEdit>

#include <algorithm>
#include <filesystem>
#include <thread>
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
    for (QWidget* control : {static_cast<QWidget*>(startButton_), static_cast<QWidget*>(settingsButton_),
                             static_cast<QWidget*>(removeButton_), static_cast<QWidget*>(addButton_)})
        control->hide();
    progressBar_->resize(0, progressBar_->height());
    outputFolder_->setEnabled(false);
    browseButton_->setEnabled(false);
    imageList_->setConversionRunning(true);

    // Nothing but the run changes the rows, their paths or their statuses while it lasts, and the
    // window's size is fixed: the run takes its own copy of them instead of asking the GUI thread.
    std::vector<RunRow> rows(static_cast<std::size_t>(n));
    for (int row = 0; row < n; ++row)
        rows[std::size_t(row)] = {imageList_->cellText(row, image_list::kPathColumn), imageList_->rowStatus(row)};
    runTrackWidth_ = imageList_->width();
    // The settings window cannot open during a run, so a copy taken now is what every picture
    // would have read anyway.
    run_.reset();
    const int workers = runWorkers_ > 0 ? runWorkers_ : int(std::max(1u, std::thread::hardware_concurrency()));
    run_ = std::make_unique<ConversionRun>(mode, std::move(rows), absoluteFolder, settings_, workers);
    connect(run_.get(), &ConversionRun::rowStatusChanged, this,
            [this](int row, RowStatus status) { imageList_->setRowStatus(row, status); });
    connect(run_.get(), &ConversionRun::rowReached, this, [this](int row) {
        // Scrolling would pull the row away from under the highlight or the popup.
        if (!highlightShown() && !rowPopup_->isVisible()) imageList_->ensureVisible(row);
    });
    connect(run_.get(), &ConversionRun::progressChanged, this, [this](int done, int total) {
        progressBar_->resize(progressBarWidth(done, total, runTrackWidth_), progressBar_->height());
    });
    connect(run_.get(), &ConversionRun::finished, this, [this] {
        finishConversionRun();
        QApplication::alert(this, 2000);
    });
    run_->start();
}

int progressBarWidth(int done, int total, int trackWidth)
{
    return total > 0 ? engine::truncToInt32((double(done) / total) * trackWidth) : 0;
}

void MainWindow::stopConversionRun()
{
    stopButton_->hide();
    if (run_) run_->requestStop();
}

void MainWindow::finishConversionRun()
{
    stopButton_->hide();
    for (QWidget* control : {static_cast<QWidget*>(startButton_), static_cast<QWidget*>(settingsButton_),
                             static_cast<QWidget*>(removeButton_), static_cast<QWidget*>(addButton_)})
        control->show();
    progressBar_->resize(0, progressBar_->height());
    outputFolder_->setEnabled(true);
    browseButton_->setEnabled(true);
    imageList_->setConversionRunning(false);
    update();
    emit conversionRunFinished();
}

bool MainWindow::conversionRunning() const
{
    return run_ && run_->running();
}

}  // namespace pixavo::main_window
