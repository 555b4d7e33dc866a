/*
 * Tests callOnGuiThread. Called on the GUI thread, it runs the function at once and returns its
 * result. Called from a worker thread, it runs each function on the GUI thread in call order and
 * hands the result back to the worker.
 */
#include "about/gui_thread.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using pixavo::about::callOnGuiThread;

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
    // Each worker call waits for its result, so the GUI thread must keep handling events through
    // qWaitFor until the worker finishes. Only then is it joined.
    EXPECT_TRUE(QTest::qWaitFor([&] { return done.load(); }, 10000));
    worker.join();
    ASSERT_EQ(results.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(results[std::size_t(i)], i * i);
    ASSERT_EQ(seen.size(), 51u);
    EXPECT_EQ(seen.back(), -1);
}

}  // namespace
