#pragma once

// A one-shot alarm: rings once, on a thread of its own, a while after it is set, unless it goes first. What
// bounds a console run in time rings on one; tests ring theirs by hand instead of waiting on a clock.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace hvdlk {

class Alarm {
public:
    virtual ~Alarm() = default;
    // Calls `ring` once, `after` from now. Set once.
    virtual void set(std::chrono::milliseconds after, std::function<void()> ring) = 0;
};

// Rings on the steady clock. Destroying it before it rang stops it; destroying it while it rings waits for
// `ring` to return.
class ThreadAlarm : public Alarm {
public:
    ThreadAlarm() = default;
    ~ThreadAlarm() override;
    ThreadAlarm(const ThreadAlarm&) = delete;
    ThreadAlarm& operator=(const ThreadAlarm&) = delete;

    void set(std::chrono::milliseconds after, std::function<void()> ring) override;

private:
    std::mutex mutex_;
    std::condition_variable stopped_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace hvdlk
