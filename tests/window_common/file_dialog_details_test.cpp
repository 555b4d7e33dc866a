#include "tests/support/test_support.h"
#include "window_common/qt_shell.h"

#include <QAbstractProxyModel>
#include <QApplication>
#include <QDateTime>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QLocale>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

using namespace pixavo;

namespace {

struct Details {
    QString size, type, date;
};

// The size and date the open dialog's detail view shows for `path`, read while the dialog is up;
// then the dialog is cancelled.
Details detailsShown(const QString& path, const std::function<void()>& openDialog)
{
    Details shown;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog) return;
        QAbstractProxyModel* view = dialog->proxyModel();
        auto* files = view ? qobject_cast<QFileSystemModel*>(view->sourceModel()) : nullptr;
        if (files) {
            // The model reads the folder in the background.
            (void)QTest::qWaitFor([&] { return files->index(path).isValid() && files->lastModified(files->index(path)).isValid(); },
                            5000);
            const QModelIndex entry = files->index(path);
            shown.size = view->mapFromSource(entry.siblingAtColumn(1)).data().toString();
            shown.type = view->mapFromSource(entry.siblingAtColumn(2)).data().toString();
            shown.date = view->mapFromSource(entry.siblingAtColumn(3)).data().toString();
        }
        dialog->reject();
    });
    openDialog();
    return shown;
}

// Whatever the user's locale, sizes and dates read the Chinese way in both dialogs.
TEST(QtShellDialogs, DetailsAreChineseWhateverTheLocale)
{
    test::ScratchDir folder;
    const std::string file = folder.file("photo.jpg");
    test::writeBytes(file, std::string(500, 'x'));
    const QString path = QString::fromStdString(file);
    const QLocale chinese(QLocale::Chinese, QLocale::China);
    const QString size = chinese.formattedDataSize(500);
    const QString date = chinese.toString(QFileInfo(path).lastModified(), QLocale::ShortFormat);
    ASSERT_EQ(size, QStringLiteral("500 字节"));  // "500 bytes" in an English locale

    window_common::QtShell shell;
    QStringList chosen{QStringLiteral("not cancelled")};
    const Details inFileDialog = detailsShown(path, [&] {
        chosen = shell.chooseFiles(nullptr, QStringLiteral("请浏览添加图片文件"), QString::fromStdString(folder.path().string()),
                                   {QStringLiteral("全部图片 (*.jpg)")}, true);
    });
    EXPECT_EQ(inFileDialog.size, size);
    EXPECT_EQ(inFileDialog.date, date);
    EXPECT_TRUE(chosen.isEmpty());

    // The folder dialog lists only folders: a folder's size is blank, its date Chinese.
    const std::string album = folder.file("album");
    std::filesystem::create_directory(album);
    QString folderChosen = QStringLiteral("not cancelled");
    const Details inFolderDialog = detailsShown(QString::fromStdString(album), [&] {
        folderChosen = shell.chooseFolder(nullptr, QStringLiteral("请选择保存转换后图片的文件夹"),
                                          QString::fromStdString(folder.path().string()));
    });
    EXPECT_EQ(inFolderDialog.size, QString());
    EXPECT_EQ(inFolderDialog.type, QStringLiteral("文件夹"));
    EXPECT_EQ(inFolderDialog.date,
              chinese.toString(QFileInfo(QString::fromStdString(album)).lastModified(), QLocale::ShortFormat));
    EXPECT_TRUE(folderChosen.isEmpty());
}

}  // namespace
