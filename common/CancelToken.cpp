#include "common/CancelToken.h"

#include <atomic>
#include <map>
#include <mutex>

namespace hvdlk {

struct CancelToken::Subscription::State {
    std::atomic<bool> cancelled{false};
    std::mutex mutex;
    unsigned long nextId = 0;
    std::map<unsigned long, std::function<void()>> wakers;
    // A child's link to its parent. Declared last so that it goes first: its removal waits for a parent's
    // cancel that is running the child's waker, while the rest of this state still exists.
    std::unique_ptr<Subscription> parent;

    void cancel() {
        std::lock_guard<std::mutex> lock(mutex);
        cancelled = true;
        for (auto& [id, wake] : wakers)
            wake();
    }
};

CancelToken::CancelToken() : state_(std::make_shared<Subscription::State>()) {}

void CancelToken::cancel() const {
    state_->cancel();
}

CancelToken CancelToken::child() const {
    CancelToken made;
    Subscription::State* const child = made.state_.get();
    made.state_->parent = onCancel([child] { child->cancel(); });
    if (isCancelled())
        made.cancel();
    return made;
}

bool CancelToken::isCancelled() const {
    return state_->cancelled;
}

std::unique_ptr<CancelToken::Subscription> CancelToken::onCancel(std::function<void()> wake) const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    const unsigned long id = state_->nextId++;
    state_->wakers.emplace(id, std::move(wake));
    return std::unique_ptr<Subscription>(new Subscription(state_, id));
}

CancelToken::Subscription::~Subscription() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->wakers.erase(id_);
}

} // namespace hvdlk
