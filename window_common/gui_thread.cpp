#include "window_common/gui_thread.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>

#include <condition_variable>
#include <mutex>

namespace pixavo::window_common::detail {

namespace {

// Qt keeps its event queue in order with locks inside its own library, where ThreadSanitizer
// cannot see them. Every hand-off of a call therefore also passes this mutex: the caller
// publishes the call under it before posting, the owning thread takes it before reading the
// call, and the call's end is announced under it.
std::mutex handOffMutex;
std::condition_variable callFinished;

const QEvent::Type kCallEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

// Receives the calls on the owning thread. A context may be any QObject, whose own event
// handling cannot be extended, so each call travels to a relay of its own.
class CallRelay final : public QObject {
protected:
    void customEvent(QEvent* event) override;
};

class CallEvent final : public QEvent {
public:
    CallEvent(CallRelay* relay, QObject* context, std::function<void()> call, bool* finished)
        : QEvent(kCallEvent), relay_(relay), context_(context), call_(std::move(call)), finished_(finished)
    {
    }

    // Qt deletes the event on the owning thread once it is delivered, or unrun at the end of
    // that thread's event loop; either way the relay has served and a waiting caller may go on.
    ~CallEvent() override
    {
        const std::lock_guard lock(handOffMutex);
        delete relay_;
        if (finished_) {
            *finished_ = true;
            callFinished.notify_all();
        }
    }

    void run()
    {
        if (context_) call_();
    }

private:
    CallRelay* relay_;
    QPointer<QObject> context_;
    std::function<void()> call_;
    bool* finished_;
};

void CallRelay::customEvent(QEvent* event)
{
    { const std::lock_guard lock(handOffMutex); }
    if (event->type() == kCallEvent) static_cast<CallEvent*>(event)->run();
}

}  // namespace

void postToOwningThread(QObject* context, std::function<void()> call, bool* finished)
{
    auto* relay = new CallRelay;
    relay->moveToThread(context->thread());
    CallEvent* event = nullptr;
    {
        const std::lock_guard lock(handOffMutex);
        event = new CallEvent(relay, context, std::move(call), finished);
    }
    QCoreApplication::postEvent(relay, event);
}

void runOnOwningThread(QObject* context, std::function<void()> call)
{
    bool finished = false;
    postToOwningThread(context, std::move(call), &finished);
    std::unique_lock lock(handOffMutex);
    callFinished.wait(lock, [&] { return finished; });
}

}  // namespace pixavo::window_common::detail
