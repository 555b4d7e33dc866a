#pragma once
// Runs a piece of code on the thread that owns a QObject (the GUI thread for widgets).
// callOnGuiThread returns its result: directly when already there, otherwise queued and waited
// for. A worker thread touches widgets only this way, so each access is complete before the
// worker goes on. The owning thread must keep processing events while a worker may call in.
// postToGuiThread only queues the code and returns at once, from any thread.
// Queued code whose context is destroyed before it runs is dropped; a waiting worker then gets a
// default result.

#include <QObject>
#include <QThread>

#include <functional>
#include <type_traits>
#include <utility>

namespace pixavo::window_common {

namespace detail {
// Queues `call` on the thread that owns `context`. When `finished` is given, it is set (under
// the hand-off lock) once the call has run or been dropped.
void postToOwningThread(QObject* context, std::function<void()> call, bool* finished);
// Queues `call` and returns once it has run or been dropped.
void runOnOwningThread(QObject* context, std::function<void()> call);
}  // namespace detail

template <typename Function>
auto callOnGuiThread(QObject* context, Function&& function) -> std::invoke_result_t<Function>
{
    using Result = std::invoke_result_t<Function>;
    if (QThread::currentThread() == context->thread()) return function();
    if constexpr (std::is_void_v<Result>) {
        detail::runOnOwningThread(context, [&] { function(); });
    } else {
        Result result{};
        detail::runOnOwningThread(context, [&] { result = function(); });
        return result;
    }
}

inline void postToGuiThread(QObject* context, std::function<void()> function)
{
    detail::postToOwningThread(context, std::move(function), nullptr);
}

}  // namespace pixavo::window_common
