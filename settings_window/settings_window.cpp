/*
 * Builds the frameless modal settings window, copies a ConversionSettings record into its
 * controls, keeps the rules between controls, and keeps a live preview rendered on a worker
 * thread. Every relevant control change ends in markPreviewDirty, which sets an atomic flag. The
 * worker checks that flag at least every 500 ms, reads the controls back through the GUI thread,
 * renders a JPEG into the private temporary folder, decodes it and posts the picture back to the
 * GUI thread. OK writes the controls into the caller's record and saves it. OK, Cancel, Escape,
 * closing and destruction all end in onSettingsWindowDestroyed, which stops and joins the worker
 * while still serving its GUI-thread requests, then deletes the preview files.
 */
#include "settings_window/settings_window.h"

#include "assets/ui/ui_assets.h"
#include "engine/convert_image.h"
#include "platform/file_util.h"
#include "platform/formats.h"
#include "settings_store/config_file.h"
#include "settings_store/user_folder.h"
#include "settings_window/controls.h"
#include "settings_window/number_box.h"
#include "settings_window/preview.h"
#include "window_common/file_dialog.h"
#include "window_common/gui_thread.h"
#include "window_common/picture_button.h"
#include "window_common/program_font.h"

#include <QAbstractEventDispatcher>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QWindow>

#include <chrono>
#include <cstdio>

namespace pixavo::settings_window {

namespace {

// The box the rendered preview is fitted into, drawn 1 pixel inside its 522 × 412 frame.
constexpr int kPreviewWidth = 520;
constexpr int kPreviewHeight = 410;

// Plain label placed at a fixed geometry; the window lays everything out by absolute coordinates.
QLabel* label(const QString& name, const QString& text, const QRect& geometry, QWidget* parent)
{
    auto* control = new QLabel(text, parent);
    control->setObjectName(name);
    control->setGeometry(geometry);
    return control;
}

// A label in the bold 14-point program font and white, used for the section titles that paintEvent
// underlines.
QLabel* heading(const QString& name, const QString& text, const QRect& geometry, QWidget* parent)
{
    QLabel* control = label(name, text, geometry, parent);
    control->setFont(window_common::programFont(14, QFont::Bold));
    control->setStyleSheet(QStringLiteral("QLabel { color: white; }"));
    return control;
}

QComboBox* dropDownList(const QString& name, const QStringList& items, const QRect& geometry, QWidget* parent)
{
    auto* control = new QComboBox(parent);
    control->setObjectName(name);
    control->setGeometry(geometry);
    control->setFont(window_common::programFont(12));
    control->addItems(items);
    return control;
}

QWidget* container(const QString& name, const QRect& geometry, QWidget* parent)
{
    auto* control = new QWidget(parent);
    control->setObjectName(name);
    control->setGeometry(geometry);
    return control;
}

NumberBox* numberBox(const QString& name, NumberChars chars, int maxLength, const QRect& geometry, QWidget* parent)
{
    auto* control = new NumberBox(name, chars, maxLength, parent);
    control->setGeometry(geometry);
    control->setFont(window_common::programFont(12));
    return control;
}

// Decodes path bytes with Qt's local file-name encoding; readSettingsFromControls turns them back
// with QFile::encodeName.
QString fromPath(const std::string& path)
{
    return QFile::decodeName(QByteArray::fromStdString(path));
}

}  // namespace

PreviewPicture::PreviewPicture(const QString& objectName, QWidget* parent) : QWidget(parent)
{
    setObjectName(objectName);
}

void PreviewPicture::setPicture(const QByteArray& bytes, const QImage& image)
{
    bytes_ = bytes;
    // Empty bytes clear the image even when one is passed, so a failed render shows only the
    // background.
    image_ = bytes.isEmpty() ? QImage() : image;
    update();
}

QRect PreviewPicture::imageRect() const
{
    if (image_.isNull()) return {};
    // Centred in the widget; integer division rounds the offset down by half a pixel on odd
    // differences.
    return QRect((width() - image_.width()) / 2, (height() - image_.height()) / 2, image_.width(), image_.height());
}

void PreviewPicture::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(30, 30, 34));
    if (!image_.isNull()) painter.drawImage(imageRect().topLeft(), image_);
}

void PreviewPicture::mouseDoubleClickEvent(QMouseEvent* event)
{
    QWidget::mouseDoubleClickEvent(event);
    // Emitted after the base handler for a double-click with any button; the window opens the
    // preview file on it.
    emit doubleClicked();
}

// The default renderer captures its own RunRandom by value and is mutable, so its state carries
// from one render to the next. It is called only from renderPreview on the worker thread.
SettingsWindow::SettingsWindow(window_common::Shell& shell, engine::ConversionSettings& settings,
                               std::string selectedPicture, QWidget* parent, PreviewRenderer renderer)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint),
      shell_(shell),
      settings_(settings),
      selectedPicture_(std::move(selectedPicture)),
      renderer_(renderer ? std::move(renderer)
                         : PreviewRenderer([random = engine::RunRandom()](const std::string& source,
                                                                          std::string& output,
                                                                          const engine::ConversionSettings& record) mutable {
                               // The preview's own generator, continuing from render to render.
                               // Shown as the output looks on an sRGB screen: a picture's colour
                               // profile is applied to the pixels, since the box ignores profiles.
                               engine::OutputOptions screen;
                               screen.srgbPixels = true;
                               return engine::convertImage(source, output, record, random, nullptr, screen);
                           })),
      temporaryFolder_(settings_store::userFolder(settings_store::FolderKind::Temporary))
{
    // The controls must exist before showSettingsInControls fills them and before connectHandlers
    // wires them. Filling them first means the setters fire no handlers.
    buildControls();
    // Filled and made consistent before the handlers listen, so opening marks one change only.
    showSettingsInControls();
    applyResizeModeRules();
    applyWatermarkModeRules();
    applyKeepAspectRule();
    paintPositionCells();
    connectHandlers();

    // The sample photo is read from the program's resources here: Qt's resource files keep
    // their own locks, which the worker then need not share.
    (void)samplePhoto();
    // Taken on the constructing GUI thread, so the worker can later wake that thread's event
    // dispatcher when it finishes.
    guiDispatcher_ = QAbstractEventDispatcher::instance();
    // Starts dirty, so the worker renders once as soon as it has prepared its source.
    previewDirty_.store(1);
    previewRunning_.store(true);
    previewWorkerDone_.store(false);
    // Started last, after every member the worker reads (folder, renderer, flags and dispatcher)
    // has been set.
    previewWorkerThread_ = std::thread([this] { previewWorker(); });
}

SettingsWindow::~SettingsWindow()
{
    // A window already closed returns at once inside, because destroyed_ is set.
    onSettingsWindowDestroyed();
}

void SettingsWindow::buildControls()
{
    setObjectName(QStringLiteral("图片转换设置"));
    setWindowTitle(QStringLiteral("图片转换设置"));
    setWindowModality(Qt::ApplicationModal);
    setFixedSize(kWidth, kHeight);
    setWindowIcon(ui_assets::artworkIcon(QStringLiteral("app-icon")));
    // Text boxes as wells with a thin frame that lights up with the focus.
    setStyleSheet(QStringLiteral(
        "QLineEdit { background: rgb(30, 30, 34); color: white; border: 1px solid rgb(76, 76, 86);"
        " padding: 0 2px; selection-background-color: rgb(242, 15, 151); }"
        "QLineEdit:focus { border-color: rgb(242, 15, 151); }"
        "QLineEdit:disabled { color: rgb(128, 128, 136); border-color: rgb(56, 56, 64); }"));
    // Centres the window on its owner's top-level window; without a parent it stays where Qt puts
    // it.
    if (QWidget* owner = parentWidget()) move(owner->window()->geometry().center() - rect().center());

    title_ = new QLabel(this);
    title_->setObjectName(QStringLiteral("图片框_标题"));
    title_->setGeometry(24, 16, 200, 40);
    title_->setPixmap(ui_assets::artwork(QStringLiteral("settings-title")));

    heading(QStringLiteral("标签7"), QStringLiteral("常规"), {24, 64, 112, 20}, this);
    label(QStringLiteral("标签82"), QStringLiteral("转换后格式："), {24, 96, 80, 20}, this);
    // The source's format, then every written format by its number, named by its extension: the
    // index of an entry is the number the configuration file stores.
    QStringList formats{QStringLiteral("原格式")};
    for (const platform::FormatInfo* format : platform::outputFormats()) {
        const std::string_view extensions = format->extensions;
        // Only the first extension of a semicolon-separated list names the entry, for example the
        // part before the first ';'.
        const std::string_view written = extensions.substr(0, extensions.find(';'));
        formats << QString::fromUtf8(written.data(), qsizetype(written.size()));
    }
    format_ = dropDownList(QStringLiteral("组合框_图片转换格式"), formats, {128, 96, 168, 20}, this);
    label(QStringLiteral("标签3"), QStringLiteral("旋转角度："), {24, 124, 80, 20}, this);
    // Decimal characters may be typed, but value() reads only the integer part, so "12.5" stores
    // 12.
    rotation_ = numberBox(QStringLiteral("编辑框_图片转换旋转角度"), NumberChars::Decimal, 3, {128, 124, 76, 20}, this);
    rotation_->setSpinRange(0, 360);
    label(QStringLiteral("标签83"), QStringLiteral("背景色："), {24, 153, 80, 20}, this);
    backgroundColor_ = new ColorPicker(QStringLiteral("颜色选择器_图片转换背景颜色"), this);
    backgroundColor_->setGeometry(128, 153, 96, 20);

    heading(QStringLiteral("标签4"), QStringLiteral("尺寸调整"), {24, 192, 96, 20}, this);
    label(QStringLiteral("标签84"), QStringLiteral("尺寸调整："), {24, 222, 80, 20}, this);
    resizeMode_ = dropDownList(QStringLiteral("组合框_图片转换尺寸类型"),
                               {QStringLiteral("原尺寸"), QStringLiteral("根据百分比调整"),
                                QStringLiteral("根据像素调整")},
                               {128, 222, 168, 20}, this);
    resizePanel_ = container(QStringLiteral("外形框_尺寸调整"), {24, 248, 288, 72}, this);
    keepAspectRatio_ = new QCheckBox(QStringLiteral("保持纵横比"), resizePanel_);
    keepAspectRatio_->setObjectName(QStringLiteral("编辑框_图片转换尺寸保持纵横比"));
    keepAspectRatio_->setGeometry(0, 2, 120, 20);
    label(QStringLiteral("标签86"), QStringLiteral("宽度："), {0, 35, 40, 20}, resizePanel_);
    width_ = numberBox(QStringLiteral("编辑框_图片转换尺寸宽度"), NumberChars::Integer, 6, {40, 34, 64, 20},
                       resizePanel_);
    widthUnit_ = label(QStringLiteral("标签1"), QStringLiteral("%"), {108, 34, 30, 20}, resizePanel_);
    label(QStringLiteral("标签85"), QStringLiteral("高度："), {144, 34, 40, 20}, resizePanel_);
    height_ = numberBox(QStringLiteral("编辑框_图片转换尺寸高度"), NumberChars::Integer, 6, {184, 34, 64, 20},
                        resizePanel_);
    heightUnit_ = label(QStringLiteral("标签2"), QStringLiteral("%"), {252, 34, 30, 20}, resizePanel_);

    heading(QStringLiteral("标签6"), QStringLiteral("添加水印"), {24, 330, 96, 20}, this);
    label(QStringLiteral("标签5"), QStringLiteral("添加水印："), {24, 360, 80, 20}, this);
    watermarkMode_ = dropDownList(QStringLiteral("组合框_图片转换水印类型"),
                                  {QStringLiteral("不添加"), QStringLiteral("固定位置平铺(原水印尺寸)"),
                                   QStringLiteral("固定位置拉伸(保持纵横比)"), QStringLiteral("固定位置拉伸(铺满)"),
                                   QStringLiteral("随机位置平铺(原水印尺寸)"), QStringLiteral("随机位置拉伸(保持纵横比)"),
                                   QStringLiteral("随机位置拉伸(铺满)")},
                                  {128, 360, 168, 20}, this);
    watermarkFileLabel_ = label(QStringLiteral("标签_水印图片"), QStringLiteral("水印图片："), {24, 394, 80, 20}, this);
    watermarkFile_ = new FileBox(QStringLiteral("编辑框_图片转换水印图片文件"), this);
    watermarkFile_->setGeometry(128, 394, 168, 20);
    watermarkFile_->setFont(window_common::programFont(12));
    watermarkFile_->setPlaceholderText(QStringLiteral("点击选择水印图片"));
    transparencyLabel_ = label(QStringLiteral("标签_水印透明度1"), QStringLiteral("透明度："), {24, 432, 80, 20}, this);
    transparency_ =
        numberBox(QStringLiteral("编辑框_图片转换水印透明度"), NumberChars::Decimal, 3, {128, 432, 56, 20}, this);
    transparency_->setSpinRange(0, 100);
    transparencyUnit_ = label(QStringLiteral("标签_水印透明度2"), QStringLiteral("%"), {206, 432, 16, 20}, this);

    fixedPanel_ = container(QStringLiteral("外形框_添加水印_固定位置"), {24, 466, 288, 100}, this);
    label(QStringLiteral("标签10"), QStringLiteral("水印位置："), {0, 36, 80, 20}, fixedPanel_);
    QWidget* picker = container(QStringLiteral("外形框_图片转换水印位置"), {104, 0, 150, 96}, fixedPanel_);
    // A 3 × 3 grid: cell index i sits at column i % 3 and row i / 3. So i = 5 lands at (100, 32)
    // and is cell 6, bit 5 of editedPositions_.
    for (int i = 0; i < 9; ++i) {
        const int cell = i + 1;
        positionCells_[i] = new ShapeBox(QStringLiteral("外形框_水印位置%1").arg(cell), picker);
        positionCells_[i]->setGeometry(i % 3 * 50, i / 3 * 32, 50, 32);
        // A transparent click area covering the whole cell takes the click on behalf of the
        // ShapeBox.
        positionClicks_[i] = new window_common::ClickArea(QStringLiteral("透明标签_水印位置%1").arg(cell), positionCells_[i]);
        positionClicks_[i]->setGeometry(0, 0, 50, 32);
    }

    // The random panel shares its top-left with the fixed panel; applyWatermarkModeRules shows at
    // most one of the two.
    randomPanel_ = container(QStringLiteral("外形框_添加水印_随机位置"), {24, 466, 288, 80}, this);
    label(QStringLiteral("标签9"), QStringLiteral("添加数量："), {0, 8, 96, 20}, randomPanel_);
    randomCount_ = numberBox(QStringLiteral("编辑框_图片转换水印随机添加数量"), NumberChars::Decimal, 2,
                             {104, 8, 56, 20}, randomPanel_);
    randomCount_->setSpinRange(1, 99);
    label(QStringLiteral("标签12"), QStringLiteral("拉伸为原图的："), {0, 48, 104, 20}, randomPanel_);
    randomScale_ = numberBox(QStringLiteral("编辑框_图片转换水印随机缩放百分比"), NumberChars::Decimal, 3,
                             {104, 48, 56, 20}, randomPanel_);
    randomScale_->setSpinRange(1, 100);
    label(QStringLiteral("标签13"), QStringLiteral("%"), {182, 48, 16, 20}, randomPanel_);

    heading(QStringLiteral("标签8"), QStringLiteral("预览"), {328, 64, 96, 20}, this);
    QWidget* previewFrame = container(QStringLiteral("外形框_预览"), {328, 96, 522, 412}, this);
    previewFrame->setStyleSheet(QStringLiteral("QWidget#外形框_预览 { background: rgb(70, 70, 78); }"));
    previewFrame->setAttribute(Qt::WA_StyledBackground);
    previewPicture_ = new PreviewPicture(QStringLiteral("图片框_预览图"), previewFrame);
    // The 1-pixel inset lets the frame's lighter background show as a border around the preview.
    previewPicture_->setGeometry(1, 1, kPreviewWidth, kPreviewHeight);
    previewPicture_->setToolTip(QStringLiteral("双击用看图程序打开预览图"));

    okButton_ = new window_common::PictureButton(QStringLiteral("图形按钮_确定"), QStringLiteral("button-ok"), this);
    okButton_->setGeometry(656, 560, 80, 24);
    cancelButton_ =
        new window_common::PictureButton(QStringLiteral("图形按钮_取消"), QStringLiteral("button-cancel"), this);
    cancelButton_->setGeometry(770, 560, 80, 24);
}

void SettingsWindow::connectHandlers()
{
    // The width box is not in the dirty list below, because mirrorWidthToHeight marks the preview
    // dirty itself.
    connect(resizeMode_, &QComboBox::currentIndexChanged, this, &SettingsWindow::applyResizeModeRules);
    connect(keepAspectRatio_, &QCheckBox::toggled, this, &SettingsWindow::applyKeepAspectRule);
    connect(width_, &QLineEdit::textChanged, this, &SettingsWindow::mirrorWidthToHeight);
    connect(watermarkMode_, &QComboBox::currentIndexChanged, this, &SettingsWindow::applyWatermarkModeRules);
    // Changes that only make the preview out of date. The format has none: the preview is a JPEG
    // whatever the format.
    for (QLineEdit* box : std::initializer_list<QLineEdit*>{height_, rotation_, transparency_, randomCount_,
                                                            randomScale_, watermarkFile_})
        connect(box, &QLineEdit::textChanged, this, &SettingsWindow::markPreviewDirty);
    connect(backgroundColor_, &ColorPicker::colorChanged, this, &SettingsWindow::markPreviewDirty);
    connect(backgroundColor_, &QAbstractButton::clicked, this, &SettingsWindow::chooseBackgroundColor);
    for (int i = 0; i < 9; ++i)
        connect(positionClicks_[i], &window_common::ClickArea::released, this,
                [this, i] { toggleWatermarkPosition(i + 1); });
    connect(watermarkFile_, &FileBox::released, this, &SettingsWindow::chooseWatermarkFile);
    connect(previewPicture_, &PreviewPicture::doubleClicked, this, &SettingsWindow::openPreviewFile);
    connect(okButton_, &QAbstractButton::clicked, this, &SettingsWindow::confirmSettings);
    connect(cancelButton_, &QAbstractButton::clicked, this, &SettingsWindow::cancelSettings);
}

void SettingsWindow::showSettingsInControls()
{
    // Combo indexes are the enum values: format index 0 is the source format, and the later
    // entries follow outputFormats().
    format_->setCurrentIndex(int(settings_.format));
    rotation_->setValue(settings_.rotationAngle);
    backgroundColor_->setColorRef(settings_.backgroundColor);
    resizeMode_->setCurrentIndex(int(settings_.resize.mode));
    keepAspectRatio_->setChecked(settings_.resize.keepAspectRatio != 0);
    width_->setValue(settings_.resize.width);
    height_->setValue(settings_.resize.height);
    watermarkMode_->setCurrentIndex(int(settings_.watermark.mode));
    watermarkFile_->setText(fromPath(settings_.watermark.imageFile));
    randomCount_->setValue(settings_.watermark.randomCount);
    randomScale_->setValue(settings_.watermark.randomScalePercent);
    // Position edits stay in editedPositions_ until OK; the caller's record is untouched before
    // then.
    editedPositions_ = settings_.watermark.positions;
    transparency_->setValue(settings_.watermark.transparency);
}

void SettingsWindow::readSettingsFromControls(engine::ConversionSettings& record) const
{
    // Indexes are cast straight to the enums, so each combo list must stay in the enum's order.
    record.format = engine::OutputFormat(format_->currentIndex());
    record.rotationAngle = rotation_->value();
    record.backgroundColor = backgroundColor_->colorRef();
    record.resize.mode = engine::ResizeMode(resizeMode_->currentIndex());
    record.resize.keepAspectRatio = keepAspectRatio_->isChecked() ? 1 : 0;
    record.resize.width = width_->value();
    record.resize.height = height_->value();
    record.watermark.mode = engine::WatermarkMode(watermarkMode_->currentIndex());
    record.watermark.imageFile = QFile::encodeName(watermarkFile_->text()).toStdString();
    record.watermark.positions = editedPositions_;
    record.watermark.randomCount = randomCount_->value();
    record.watermark.randomScalePercent = randomScale_->value();
    record.watermark.transparency = transparency_->value();
}

void SettingsWindow::applyResizeModeRules()
{
    const int mode = resizeMode_->currentIndex();
    // Original size hides the whole width and height panel, and the unit labels keep their last
    // text.
    resizePanel_->setVisible(mode != int(engine::ResizeMode::Original));
    if (mode == int(engine::ResizeMode::Percent) || mode == int(engine::ResizeMode::Pixels)) {
        const QString unit = mode == int(engine::ResizeMode::Percent) ? QStringLiteral("%") : QStringLiteral("px");
        widthUnit_->setText(unit);
        heightUnit_->setText(unit);
    }
    // A negative width or height is reset to "0" on every mode change, and on opening.
    for (NumberBox* box : {width_, height_})
        if (box->value() < 0) box->setText(QStringLiteral("0"));
    // Each rule method marks the preview dirty, so a change that triggers several of them still
    // yields one render at the worker's next check.
    markPreviewDirty();
}

void SettingsWindow::applyKeepAspectRule()
{
    // With the aspect kept, the height cannot be typed; in Percent it follows the width.
    height_->setEnabled(!keepAspectRatio_->isChecked());
    mirrorWidthToHeight();
    markPreviewDirty();
}

void SettingsWindow::mirrorWidthToHeight()
{
    // In Pixels the height box keeps its old value: the engine ignores it with the aspect kept.
    if (keepAspectRatio_->isChecked() && resizeMode_->currentIndex() == int(engine::ResizeMode::Percent))
        height_->setText(width_->text());
    markPreviewDirty();
}

void SettingsWindow::applyWatermarkModeRules()
{
    const int mode = watermarkMode_->currentIndex();
    // Fixed and random modes are judged by enum ranges, so the three modes of each kind must stay
    // contiguous.
    const bool fixed = mode >= int(engine::WatermarkMode::FixedOriginalSize) &&
                       mode <= int(engine::WatermarkMode::FixedFill);
    const bool random = mode >= int(engine::WatermarkMode::RandomOriginalSize) &&
                        mode <= int(engine::WatermarkMode::RandomFill);
    for (QWidget* row : std::initializer_list<QWidget*>{watermarkFileLabel_, watermarkFile_, transparencyLabel_,
                                                        transparency_, transparencyUnit_})
        row->setVisible(fixed || random);
    fixedPanel_->setVisible(fixed);
    randomPanel_->setVisible(random);
    // Copies at the watermark's own size have no scale to set.
    if (random) randomScale_->setEnabled(mode != int(engine::WatermarkMode::RandomOriginalSize));
    markPreviewDirty();
}

void SettingsWindow::paintPositionCells()
{
    for (int i = 0; i < 9; ++i)
        positionCells_[i]->setFillColor((editedPositions_ & (1 << i)) ? QColor(kLitCellColor) : QColor(Qt::white));
    markPreviewDirty();
}

void SettingsWindow::toggleWatermarkPosition(int cell)
{
    if (cell < 1 || cell > 9) return;
    // XOR flips one bit: cell 5 toggles bit 4, the value 16, and a second click clears it again.
    editedPositions_ ^= 1 << (cell - 1);
    paintPositionCells();
}

void SettingsWindow::chooseWatermarkFile()
{
    const std::vector<std::string> files = window_common::openFileDialog(
        shell_, this, false, QStringLiteral("请浏览水印图片文件"), window_common::kOpenDialogFilter);
    // A cancelled dialog keeps the picture chosen before.
    if (!files.empty()) watermarkFile_->setText(fromPath(files.front()));
}

void SettingsWindow::chooseBackgroundColor()
{
    const QColor chosen = shell_.chooseColor(this, QStringLiteral("请选择背景色"),
                                             colorFromColorRef(backgroundColor_->colorRef()));
    // An invalid colour, as from a cancelled dialog, keeps the current one.
    if (chosen.isValid()) backgroundColor_->setColorRef(colorRefFromColor(chosen));
}

void SettingsWindow::openPreviewFile()
{
    const std::string path = previewOutputPath();
    // The path stays empty until the first render records it, so a double-click before then does
    // nothing.
    if (!path.empty()) shell_.openUrl(this, path);
}

void SettingsWindow::confirmSettings()
{
    // Writes straight into the caller's record through the reference, then saves that record.
    readSettingsFromControls(settings_);
    settings_store::saveSettings(settings_);
    close();
}

void SettingsWindow::cancelSettings()
{
    close();
}

void SettingsWindow::markPreviewDirty()
{
    // The worker swaps the flag back to 0, so several marks between its checks yield one render.
    previewDirty_.store(1);
    emit previewOutOfDate();
}

std::string SettingsWindow::previewOutputPath() const
{
    // Locked because renderPreview writes this path on the worker thread.
    const std::lock_guard lock(outputPathMutex_);
    return previewOutputPath_;
}

void SettingsWindow::closeEvent(QCloseEvent* event)
{
    event->accept();
    // Stops the worker and deletes the files before the window goes away; the destructor's later
    // call then returns at once.
    onSettingsWindowDestroyed();
}

void SettingsWindow::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        cancelSettings();
        return;
    }
    QWidget::keyPressEvent(event);
}

void SettingsWindow::mousePressEvent(QMouseEvent* event)
{
    // The window has no frame: dragging its background moves it.
    if (event->button() == Qt::LeftButton && !childAt(event->position().toPoint()) && windowHandle())
        windowHandle()->startSystemMove();
    QWidget::mousePressEvent(event);
}

void SettingsWindow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QLinearGradient base(0, 0, 0, kHeight);
    base.setColorAt(0, QColor(40, 40, 46));
    base.setColorAt(1, QColor(26, 26, 30));
    painter.fillRect(rect(), base);
    painter.setPen(QColor(64, 64, 72));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
    // A rule under each section heading, in the accent colour fading out.
    for (const QRect& under : {QRect(24, 86, 288, 1), QRect(24, 214, 288, 1), QRect(24, 352, 288, 1),
                               QRect(328, 86, 522, 1)}) {
        QLinearGradient rule(under.topLeft(), under.topRight());
        rule.setColorAt(0, QColor(242, 15, 151, 200));
        rule.setColorAt(1, QColor(242, 15, 151, 0));
        painter.fillRect(under, rule);
    }
}

void SettingsWindow::previewWorker()
{
    // The source is prepared once, on the worker, at start: the sample photo, or a JPEG copy of
    // the selected picture.
    const std::string source = preparePreviewSource(temporaryFolder_, selectedPicture_);
    while (previewRunning_.load()) {
        // The flag is cleared before rendering, so a change made during a render sets it again and
        // causes another render on the next pass.
        if (previewDirty_.exchange(0) == 1) renderPreview(source);
        std::unique_lock lock(wakeMutex_);
        // The predicate is checked under wakeMutex_, and the closing side sets the flag under the
        // same mutex before notifying, so a stop can never be missed; otherwise the wait ends
        // after 500 ms.
        wake_.wait_for(lock, std::chrono::milliseconds(500), [this] { return !previewRunning_.load(); });
    }
    previewWorkerDone_.store(true);
    // Wakes the closing window's wait, which sleeps until something happens; a wake-up stays
    // pending until the wait comes.
    if (guiDispatcher_) guiDispatcher_->wakeUp();
}

void SettingsWindow::renderPreview(const std::string& source)
{
    engine::ConversionSettings record{};
    // The controls belong to the GUI thread, so they are read there. The closing loop keeps
    // processing events so this call can finish during shutdown.
    window_common::callOnGuiThread(this, [&] { readSettingsFromControls(record); });
    // The preview is always a JPEG: a Png choice shows the background colour where the output
    // would be transparent.
    record.format = engine::OutputFormat::Jpg;
    std::string output = temporaryFolder_ + kPreviewOutputName;
    {
        const std::lock_guard lock(outputPathMutex_);
        // Recorded before rendering, so a double-click and the final cleanup both know the file
        // even if the render fails.
        previewOutputPath_ = output;
    }
    QByteArray bytes;
    QImage image;
    // A failed render or an unreadable file leaves the bytes empty, which setPicture turns into a
    // blank box.
    if (renderer_(source, output, record)) {
        if (auto data = platform::readWholeFile(output)) {
            bytes = QByteArray(reinterpret_cast<const char*>(data->data()), qsizetype(data->size()));
            image = previewImage(bytes, QSize(kPreviewWidth, kPreviewHeight));
        }
    }
    // Handed over without waiting: the worker needs nothing back, and a window closing meanwhile
    // drops the picture with itself.
    window_common::postToGuiThread(this, [this, bytes, image] {
        previewPicture_->setPicture(bytes, image);
        // Counts the pictures delivered to the box, on the GUI thread.
        renderCount_.fetch_add(1);
        emit previewRendered();
    });
}

void SettingsWindow::onSettingsWindowDestroyed()
{
    // Runs once: closeEvent and the destructor both call it.
    if (destroyed_) return;
    destroyed_ = true;
    // Hidden first, so the window disappears while the worker finishes its current render.
    hide();
    {
        const std::lock_guard lock(wakeMutex_);
        // Set under wakeMutex_ so the worker cannot check the predicate and then sleep past the
        // notification.
        previewRunning_.store(false);
    }
    wake_.notify_all();
    // The worker reads the controls and shows its picture through this thread: keep serving it.
    // Every call it makes posts an event, and its end wakes the wait, so the wait always wakes.
    while (!previewWorkerDone_.load()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // The join returns promptly because the worker has already set previewWorkerDone_ and is only
    // returning.
    if (previewWorkerThread_.joinable()) previewWorkerThread_.join();
    // Removes the output, the source and the recorded path, which is normally the output again;
    // empty paths are skipped, and failures to remove are ignored.
    for (const std::string& path :
         {temporaryFolder_ + kPreviewOutputName, temporaryFolder_ + kPreviewSourceName, previewOutputPath()})
        if (!path.empty()) std::remove(path.c_str());
}

}  // namespace pixavo::settings_window
