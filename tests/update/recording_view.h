/*
 * Test double for update::UpdateView that turns the notification calls into text events, appended
 * under a mutex so a check on another thread can be read back later through events(). runUnderWay
 * answers from an atomic flag the test sets. destroyMainWindow records first and then runs the
 * optional onDestroy hook, so a test can act at that moment.
 */
#pragma once
// An update view for tests: records every call, from whichever thread makes it.

#include "update/update_check.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace pixavo::test {

class RecordingView final : public update::UpdateView {
public:
    void hideNotice() override { record("hide"); }
    // The notice label's design-time caption.
    std::string noticeCaption() override { return "发现新版，正在更新..."; }
    void showNotice(const std::string& caption) override { record("show " + caption); }
    void announceNewVersion(const std::string& caption) override { record("announce " + caption); }
    bool runUnderWay() override { return running.load(); }
    void showWhatsNew(const std::string& text) override { record("whats-new " + text); }
    void destroyMainWindow() override
    {
        record("destroy");
        if (onDestroy) onDestroy();
    }
    // Returns a copy taken under the lock, so the caller never reads the vector while a worker
    // thread appends to it.
    std::vector<std::string> events() const
    {
        const std::lock_guard lock(mutex_);
        return events_;
    }

    std::function<void()> onDestroy;
    // What runUnderWay answers.
    std::atomic<bool> running{false};

private:
    void record(const std::string& event)
    {
        const std::lock_guard lock(mutex_);
        events_.push_back(event);
    }
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
};

}  // namespace pixavo::test
