#pragma once

// Lets one thread end a transfer that another thread is waiting on, such as a long garbage collection that
// must not outlive the window. Copies share one state: cancelling any copy cancels them all.

#include <functional>
#include <memory>

namespace hvdlk {

class CancelToken {
public:
    CancelToken();

    void cancel() const;
    bool isCancelled() const;

    // A token of its own that is also cancelled when this one is (at once, if it already was): one job's stop
    // inside a run that may be stopped as a whole. Cancelling the child leaves this token alone.
    CancelToken child() const;

    // While the returned object lives, `wake` runs (on the cancelling thread) when the token is cancelled,
    // so that a waiting transfer notices at once instead of at its next poll. Destroying the object waits for
    // a running `wake` to finish, so `wake` may use state owned by the subscriber.
    class Subscription {
    public:
        Subscription(const Subscription&) = delete;
        Subscription& operator=(const Subscription&) = delete;
        ~Subscription();

    private:
        friend class CancelToken;
        struct State;
        Subscription(std::shared_ptr<State> state, unsigned long id) : state_(std::move(state)), id_(id) {}
        std::shared_ptr<State> state_;
        unsigned long id_;
    };
    [[nodiscard]] std::unique_ptr<Subscription> onCancel(std::function<void()> wake) const;

private:
    std::shared_ptr<Subscription::State> state_;
};

} // namespace hvdlk
