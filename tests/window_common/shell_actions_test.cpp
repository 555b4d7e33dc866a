#include "platform/image_io.h"
#include "tests/support/test_support.h"
#include "window_common/file_properties_dialog.h"
#include "window_common/qt_shell.h"
#include "window_common/shell_actions.h"

#include <QApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

using namespace pixavo;

namespace {

struct TargetCase {
    const char* target;
    const char* url;  // the URL that is opened
};

class UrlForTarget : public testing::TestWithParam<TargetCase> {};

TEST_P(UrlForTarget, MapsPathsToFileUrlsAndKeepsUrls)
{
    EXPECT_EQ(window_common::urlForTarget(GetParam().target).toString(QUrl::FullyEncoded).toStdString(), GetParam().url);
}

INSTANTIATE_TEST_SUITE_P(
    Targets, UrlForTarget,
    testing::Values(TargetCase{"https://pixavo.example.org/", "https://pixavo.example.org/"},
                    TargetCase{"mailto:support@pixavo.example.org", "mailto:support@pixavo.example.org"},
                    TargetCase{"/photos/a b/IMG 1.JPG", "file:///photos/a%20b/IMG%201.JPG"},
                    TargetCase{"/photos/x:y.png", "file:///photos/x:y.png"},
                    TargetCase{"/相册/猫.png", "file:///%E7%9B%B8%E5%86%8C/%E7%8C%AB.png"},
                    TargetCase{"/photos/#1?.png", "file:///photos/%231%3F.png"}));

TEST(FileManagerItemUri, EncodesBlanksAndSpecialCharactersWithoutQuoting)
{
    EXPECT_EQ(window_common::fileManagerItemUri("/tmp/my photos/a;b #2.jpg").toStdString(),
              "file:///tmp/my%20photos/a;b%20%232.jpg");
    EXPECT_EQ(window_common::containingFolderUrl("/tmp/my photos/a.jpg").toLocalFile().toStdString(), "/tmp/my photos");
}

// Catches what QtShell hands to the desktop instead of starting programs.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    std::vector<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened.push_back(url); }
};

class QtShellWithoutFileManager : public testing::Test {
protected:
    void SetUp() override
    {
        for (const char* scheme : {"file", "https", "mailto"})
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &recorder, "open");
    }
    void TearDown() override
    {
        for (const char* scheme : {"file", "https", "mailto"})
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
        for (QWidget* widget : QApplication::topLevelWidgets()) delete qobject_cast<window_common::FilePropertiesDialog*>(widget);
    }
    window_common::FilePropertiesDialog* propertiesDialog()
    {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<window_common::FilePropertiesDialog*>(widget); dialog && dialog->isVisible())
                return dialog;
        return nullptr;
    }

    UrlRecorder recorder;
    window_common::QtShell shell;
    test::ScratchDir dir;
};

TEST_F(QtShellWithoutFileManager, OpensFilesAndWebSitesThroughTheDesktop)
{
    shell.openUrl(nullptr, "/photos/a b.jpg");
    shell.openUrl(nullptr, "https://pixavo.example.org/");
    ASSERT_EQ(recorder.opened.size(), 2u);
    EXPECT_EQ(recorder.opened[0].toLocalFile().toStdString(), "/photos/a b.jpg");
    EXPECT_EQ(recorder.opened[1].toString().toStdString(), "https://pixavo.example.org/");
}

TEST_F(QtShellWithoutFileManager, ShowInFileManagerOpensTheContainingFolder)
{
    shell.showInFileManager(nullptr, dir.file("with blank.png"));
    ASSERT_EQ(recorder.opened.size(), 1u);
    EXPECT_EQ(recorder.opened[0].toLocalFile().toStdString(), dir.path().string());
}

TEST_F(QtShellWithoutFileManager, PropertiesFallBackToTheProgramsOwnWindow)
{
    auto surface = test::solidSurface(33, 21, false, {10, 20, 30, 255});
    const std::string path = dir.file("picture 1.png");
    ASSERT_TRUE(platform::savePicture(surface.get(), platform::RawFormat::Png, path));
    const qint64 size = QFileInfo(QString::fromStdString(path)).size();

    shell.showFileProperties(nullptr, path);
    window_common::FilePropertiesDialog* dialog = propertiesDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(recorder.opened.empty());
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("picture 1.png 属性"));
    EXPECT_EQ(dialog->findChild<QLabel*>("name")->text(), QStringLiteral("picture 1.png"));
    EXPECT_EQ(dialog->findChild<QLabel*>("folder")->text().toStdString(), dir.path().string());
    EXPECT_EQ(dialog->findChild<QLabel*>("size")->text(), window_common::byteCountText(size));
    EXPECT_EQ(dialog->findChild<QLabel*>("dimensions")->text(), QStringLiteral("33 × 21 像素"));
    dialog->close();
    EXPECT_TRUE(QTest::qWaitFor([&] { return propertiesDialog() == nullptr; }, 2000));
}

TEST_F(QtShellWithoutFileManager, PropertiesOfAMissingOrBrokenFileSayWhatIsKnown)
{
    shell.showFileProperties(nullptr, dir.file("gone.jpg"));
    window_common::FilePropertiesDialog* dialog = propertiesDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->findChild<QLabel*>("missing")->text(), QStringLiteral("文件不存在"));
    EXPECT_EQ(dialog->findChild<QLabel*>("size"), nullptr);
    dialog->close();

    test::writeBytes(dir.file("broken.png"), "\x89PNG\r\n\x1a\nnot really");
    shell.showFileProperties(nullptr, dir.file("broken.png"));
    dialog = propertiesDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->findChild<QLabel*>("dimensions")->text(), QStringLiteral("无法读取"));
    EXPECT_EQ(dialog->findChild<QLabel*>("size")->text(), QStringLiteral("18 字节"));
}

TEST(ByteCountText, GroupsThousands)
{
    EXPECT_EQ(window_common::byteCountText(0), QStringLiteral("0 字节"));
    EXPECT_EQ(window_common::byteCountText(1536), QStringLiteral("1,536 字节"));
    EXPECT_EQ(window_common::byteCountText(3221225472LL), QStringLiteral("3,221,225,472 字节"));
}

}  // namespace

#include "shell_actions_test.moc"
