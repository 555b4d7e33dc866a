#include "tests/support/fake_shell.h"
#include "window_common/fatal_error.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <iostream>
#include <stdexcept>
#include <thread>

using namespace pixavo;

namespace {

TEST(FatalErrorText, NamesTheCodeAndTheSupportAddressOnTwoLines)
{
    EXPECT_EQ(window_common::fatalErrorText(12),
              QStringLiteral("软件出现致命错误,错误代码:12\n请将错误代码反馈到support@pixavo.example.org"));
    EXPECT_EQ(window_common::fatalErrorText(-3),
              QStringLiteral("软件出现致命错误,错误代码:-3\n请将错误代码反馈到support@pixavo.example.org"));
}

TEST(ReportFatalError, ShowsAPlainBoxOnTheGuiThreadFromAnyThread)
{
    test::FakeShell shell;
    window_common::installFatalErrorReport(shell);
    EXPECT_EQ(window_common::reportFatalError(7, "ignored"), 1);
    ASSERT_EQ(shell.messages.size(), 1u);
    EXPECT_EQ(shell.messages[0].title, QStringLiteral("致命错误"));
    EXPECT_EQ(shell.messages[0].text, window_common::fatalErrorText(7));
    EXPECT_EQ(shell.messages[0].icon, QMessageBox::NoIcon);
    EXPECT_EQ(shell.messages[0].buttons, QMessageBox::Ok);

    std::atomic<int> result{0};
    std::thread worker([&] { result = window_common::reportFatalError(9, "from a worker"); });
    EXPECT_TRUE(QTest::qWaitFor([&] { return result.load() != 0; }, 5000));
    worker.join();
    EXPECT_EQ(result.load(), 1);
    ASSERT_EQ(shell.messages.size(), 2u);
    EXPECT_EQ(shell.messages[1].text, window_common::fatalErrorText(9));
    EXPECT_EQ(shell.messages[1].thread, QApplication::instance()->thread());
}

TEST(ReportFatalErrorDeathTest, AnExceptionLeavingAWorkerIsReportedBeforeTheProcessEnds)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            test::FakeShell shell;
            shell.onMessage = [](const test::FakeShell::Message& message) {
                std::cerr << message.title.toStdString() << ": " << message.text.toStdString() << std::endl;
            };
            window_common::installFatalErrorReport(shell);
            std::thread([] { throw std::runtime_error("escaped"); }).detach();
            for (;;) QTest::qWait(10);
        },
        "致命错误: 软件出现致命错误,错误代码:1");
}

}  // namespace
