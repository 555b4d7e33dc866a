#pragma once
// The single-instance rule: a copy of the program holds an exclusive lock on the file
// "cmcakvtws" in the user's private runtime folder for as long as it runs. The kernel drops the
// lock when the process ends, also after a crash, so a stale file never blocks a new start.

#include <string>

namespace pixavo::main_window {

inline constexpr const char* kSingleInstanceName = "cmcakvtws";

class SingleInstanceLock {
public:
    SingleInstanceLock() = default;
    ~SingleInstanceLock();
    SingleInstanceLock(const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

    // Takes the lock on `folder` + `name`; false when another holder has it or the file cannot
    // be opened. `folder` ends with "/".
    bool acquire(const std::string& folder, const std::string& name = kSingleInstanceName);
    void release();
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

}  // namespace pixavo::main_window
