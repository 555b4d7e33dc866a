#include "tests/support/fake_shell.h"
#include "window_common/file_dialog.h"

#include <gtest/gtest.h>

using namespace pixavo;

namespace {

TEST(DialogFilters, ConvertEveryPairInOrder)
{
    const QStringList filters = window_common::dialogFilters(window_common::kOpenDialogFilter);
    const QStringList expected = {
        QStringLiteral("全部图片 (*.jpg *.jpeg *.bmp *.png *.gif *.tif *.tiff *.webp *.heic *.heif *.avif *.jxl)"),
        QStringLiteral("JPEG图片 (*.jpg *.jpeg)"),
        QStringLiteral("BMP位图 (*.bmp)"),
        QStringLiteral("PNG图片 (*.png)"),
        QStringLiteral("GIF图片 (*.gif)"),
        QStringLiteral("TIFF图片 (*.tif *.tiff)"),
        QStringLiteral("WebP图片 (*.webp)"),
        QStringLiteral("HEIF图片 (*.heic *.heif)"),
        QStringLiteral("AVIF图片 (*.avif)"),
        QStringLiteral("JPEG XL图片 (*.jxl)"),
        QStringLiteral("所有文件 (*.*)"),
    };
    EXPECT_EQ(filters, expected);
    EXPECT_EQ(window_common::dialogFilters("只有描述"), QStringList());
}

TEST(OpenFileDialog, GivesAPathListInTheDialogsOrder)
{
    test::FakeShell shell;
    const std::string b = "/相册/b.png";
    const std::string a = "/相册/a.png";
    shell.fileAnswers.push_back({QString::fromStdString(b), QString::fromStdString(a)});
    const std::vector<std::string> paths =
        window_common::openFileDialog(shell, nullptr, true, QStringLiteral("请浏览添加图片文件"), window_common::kOpenDialogFilter);
    EXPECT_EQ(paths, (std::vector<std::string>{b, a}));
    ASSERT_EQ(shell.fileRequests.size(), 1u);
    EXPECT_EQ(shell.fileRequests[0].title, QStringLiteral("请浏览添加图片文件"));
    EXPECT_TRUE(shell.fileRequests[0].multiple);
    EXPECT_EQ(shell.fileRequests[0].filters, window_common::dialogFilters(window_common::kOpenDialogFilter));
    EXPECT_EQ(shell.fileRequests[0].folder, QString());

    EXPECT_TRUE(window_common::openFileDialog(shell, nullptr, true, QString(), window_common::kOpenDialogFilter).empty());

    // One file only without `multiple`, however many the dialog gives.
    shell.fileAnswers.push_back({QStringLiteral("/相册/水印.png"), QStringLiteral("/相册/b.png")});
    EXPECT_EQ(window_common::openFileDialog(shell, nullptr, false, QString(), window_common::kOpenDialogFilter, "/相册"),
              std::vector<std::string>{"/相册/水印.png"});
    EXPECT_FALSE(shell.fileRequests.back().multiple);
    EXPECT_EQ(shell.fileRequests.back().folder, QStringLiteral("/相册"));
}

}  // namespace
