#include "tests/support/fake_shell.h"
#include "window_common/folder_chooser.h"

#include <gtest/gtest.h>

using namespace pixavo;

namespace {

TEST(ChooseFolder, GivesThePickedFolderOrNothing)
{
    test::FakeShell shell;
    shell.folderAnswers = {QStringLiteral("/home/me/out"), QStringLiteral("/"), QStringLiteral("/相册/导出")};
    EXPECT_EQ(window_common::chooseFolder(shell, nullptr, QStringLiteral("请选择保存转换后图片的文件夹")), "/home/me/out");
    EXPECT_EQ(window_common::chooseFolder(shell, nullptr, QString()), "/");
    EXPECT_EQ(window_common::chooseFolder(shell, nullptr, QString()), "/相册/导出");
    EXPECT_EQ(window_common::chooseFolder(shell, nullptr, QString()), "");  // cancelled
    EXPECT_EQ(shell.folderRequests.front(), QStringLiteral("请选择保存转换后图片的文件夹"));
}

TEST(ChooseFolder, ASecondChooserWhileOneIsOpenGetsNothing)
{
    test::FakeShell shell;
    shell.folderAnswers = {QStringLiteral("/first")};
    std::string nested = "unset";
    shell.whileFolderOpen = [&] {
        shell.whileFolderOpen = nullptr;
        nested = window_common::chooseFolder(shell, nullptr, QString());
    };
    EXPECT_EQ(window_common::chooseFolder(shell, nullptr, QString()), "/first");
    EXPECT_EQ(nested, "");
    EXPECT_EQ(shell.folderRequests.size(), 1u);

    shell.folderAnswers = {QStringLiteral("/again")};
    EXPECT_EQ(window_common::chooseFolder(shell, nullptr, QString()), "/again");
}

}  // namespace
