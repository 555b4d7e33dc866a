#pragma once
// Runs a piece of code on the thread that owns a QObject (the GUI thread for widgets) and
// returns its result: directly when already there, otherwise queued and waited for. A worker
// thread touches widgets only this way, so each access is complete before the worker goes on.
// The owning thread must keep processing events while a worker may call in.

#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <type_traits>
#include <utility>

namespace pixavo::about {

template <typename Function>
auto callOnGuiThread(QObject* context, Function&& function) -> std::invoke_result_t<Function>
{
    using Result = std::invoke_result_t<Function>;
    if (QThread::currentThread() == context->thread()) return function();
    if constexpr (std::is_void_v<Result>) {
        QMetaObject::invokeMethod(context, std::forward<Function>(function), Qt::BlockingQueuedConnection);
    } else {
        Result result{};
        QMetaObject::invokeMethod(context, [&] { result = function(); }, Qt::BlockingQueuedConnection);
        return result;
    }
}

}  // namespace pixavo::about
