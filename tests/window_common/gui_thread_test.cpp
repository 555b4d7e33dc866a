#include "window_common/gui_thread.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using pixavo::window_common::callOnGuiThread;
using pixavo::window_common::postToGuiThread;

namespace {

TEST(CallOnGuiThread, RunsAtOnceOnTheGuiThread)
{
    QObject context;
    int calls = 0;
    EXPECT_EQ(callOnGuiThread(&context, [&] { return ++calls; }), 1);
    callOnGuiThread(&context, [&] { ++calls; });
    EXPECT_EQ(calls, 2);
}

TEST(CallOnGuiThread, AWorkersCallsRunOnTheGuiThreadInOrderAndReturnTheirResults)
{
    QObject context;
    QThread* const gui = QThread::currentThread();
    std::vector<int> seen;  // touched only on the GUI thread
    std::atomic<bool> done{false};
    std::vector<int> results;
    std::thread worker([&] {
        for (int i = 0; i < 50; ++i)
            results.push_back(callOnGuiThread(&context, [&, i] {
                EXPECT_EQ(QThread::currentThread(), gui);
                seen.push_back(i);
                return i * i;
            }));
        callOnGuiThread(&context, [&] { seen.push_back(-1); });
        done = true;
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return done.load(); }, 10000));
    worker.join();
    ASSERT_EQ(results.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(results[std::size_t(i)], i * i);
    ASSERT_EQ(seen.size(), 51u);
    EXPECT_EQ(seen.back(), -1);
}

TEST(PostToGuiThread, AWorkersPostedCallsRunOnTheGuiThreadBeforeItsNextWaitedCall)
{
    QObject context;
    QThread* const gui = QThread::currentThread();
    std::vector<int> seen;  // touched only on the GUI thread
    std::atomic<bool> done{false};
    std::size_t seenByWorker = 0;
    std::thread worker([&] {
        for (int i = 0; i < 3; ++i)
            postToGuiThread(&context, [&, i] {
                EXPECT_EQ(QThread::currentThread(), gui);
                seen.push_back(i);
            });
        seenByWorker = callOnGuiThread(&context, [&] { return seen.size(); });
        done = true;
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return done.load(); }, 10000));
    worker.join();
    EXPECT_EQ(seenByWorker, 3u);
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2}));
}

TEST(PostToGuiThread, DropsACallWhoseContextIsGoneBeforeItRuns)
{
    auto doomed = std::make_unique<QObject>();
    QObject survivor;
    bool doomedRan = false;
    bool survivorRan = false;
    postToGuiThread(doomed.get(), [&] { doomedRan = true; });
    postToGuiThread(&survivor, [&] { survivorRan = true; });
    doomed.reset();
    // Posted calls run in order, so once the later one has run the earlier one had its turn.
    EXPECT_TRUE(QTest::qWaitFor([&] { return survivorRan; }, 10000));
    EXPECT_FALSE(doomedRan);
}

}  // namespace
