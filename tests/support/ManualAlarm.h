#pragma once

// Alarms a test rings by hand, in place of the steady clock: a time limit tested without waiting for it.

#include "common/Alarm.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace hvdlk::test {

// The alarms handed out, in the order they were made; each remembers when it was set for and what it rings.
class ManualAlarms {
public:
    struct Setting {
        bool set = false;
        std::chrono::milliseconds after{0};
        std::function<void()> ring;
    };

    std::unique_ptr<Alarm> make() {
        std::lock_guard<std::mutex> lock(mutex_);
        settings_.push_back(std::make_shared<Setting>());
        return std::make_unique<Handed>(*this, settings_.back());
    }

    std::size_t count() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return settings_.size();
    }
    bool isSet(std::size_t index) const { return setting(index)->set; }
    std::chrono::milliseconds after(std::size_t index) const { return setting(index)->after; }

    // Rings alarm `index` on this thread, as its time had come.
    void ring(std::size_t index) {
        std::function<void()> ring;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            Setting& setting = *settings_.at(index);
            if (!setting.set)
                throw std::logic_error("the alarm rung was never set");
            ring = std::move(setting.ring);
            setting.ring = nullptr;
        }
        if (ring)
            ring();
    }

private:
    class Handed : public Alarm {
    public:
        Handed(ManualAlarms& owner, std::shared_ptr<Setting> setting) : owner_(owner), setting_(std::move(setting)) {}
        // Once gone, it never rings, as a ThreadAlarm destroyed before its time.
        ~Handed() override {
            std::lock_guard<std::mutex> lock(owner_.mutex_);
            setting_->ring = nullptr;
        }
        void set(std::chrono::milliseconds after, std::function<void()> ring) override {
            std::lock_guard<std::mutex> lock(owner_.mutex_);
            setting_->set = true;
            setting_->after = after;
            setting_->ring = std::move(ring);
        }

    private:
        ManualAlarms& owner_;
        std::shared_ptr<Setting> setting_;
    };

    std::shared_ptr<Setting> setting(std::size_t index) const {
        std::lock_guard<std::mutex> lock(mutex_);
        return settings_.at(index);
    }

    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<Setting>> settings_;
};

} // namespace hvdlk::test
