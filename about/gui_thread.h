#pragma once
// Runs a piece of code on the thread that owns a QObject (the GUI thread for widgets) and
// returns its result: directly when already there, otherwise queued and waited for. A worker
// thread touches widgets only this way, so each access is complete before the worker goes on.
// The owning thread must keep processing events while a worker may call in.

#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <atomic>
#include <type_traits>
#include <utility>

namespace pixavo::about {

template <typename Function>
auto callOnGuiThread(QObject* context, Function&& function) -> std::invoke_result_t<Function>
{
    using Result = std::invoke_result_t<Function>;
    if (QThread::currentThread() == context->thread()) return function();
    // Qt orders the call after the caller's work and the caller's return after the call inside
    // its own code, which ThreadSanitizer does not see; this hand-off states the same order here.
    std::atomic<int> handOff{0};
    handOff.store(1, std::memory_order_release);
    if constexpr (std::is_void_v<Result>) {
        QMetaObject::invokeMethod(
            context,
            [&] {
                (void)handOff.load(std::memory_order_acquire);
                function();
                handOff.store(2, std::memory_order_release);
            },
            Qt::BlockingQueuedConnection);
        (void)handOff.load(std::memory_order_acquire);
    } else {
        Result result{};
        QMetaObject::invokeMethod(
            context,
            [&] {
                (void)handOff.load(std::memory_order_acquire);
                result = function();
                handOff.store(2, std::memory_order_release);
            },
            Qt::BlockingQueuedConnection);
        (void)handOff.load(std::memory_order_acquire);
        return result;
    }
}

}  // namespace pixavo::about
