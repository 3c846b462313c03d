#include "host/queue.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "tiber/message.h"

namespace host {
namespace {

using Clock = std::chrono::steady_clock;

// A fixed point on the steady clock keeps early wake-ups from lengthening the wait. With ms = -5
// the deadline is now.
Clock::time_point DeadlineAfter(int32_t ms) {
    return Clock::now() + std::chrono::milliseconds(std::max<int32_t>(ms, 0));
}

}  // namespace

MsgQueue::~MsgQueue() {
    for (const Entry& entry : entries_) {
        if (entry.message != nullptr) entry.message->Release();
    }
}

bool MsgQueue::Full() const {
    // The test is >= because the limit can be lowered below the current count: with 5 messages
    // held and a new limit of 2, the queue stays full until only 1 is left.
    return maxWaiting_ > 0 && messages_ >= maxWaiting_;
}

IEsbMessage* MsgQueue::Pop(int32_t timeoutMs, IMessageService** sender) noexcept {
    Entry entry{nullptr, nullptr};
    {
        std::unique_lock<std::mutex> lock(mutex_);
        bool got = !entries_.empty();
        if (!got) {
            ++waiters_;
            got = arrived_.wait_until(lock, DeadlineAfter(timeoutMs), [this] { return !entries_.empty(); });
            --waiters_;
        }
        if (got) {
            entry = entries_.front();
            entries_.pop_front();
            if (entry.message != nullptr) {
                --messages_;
                ++dealed_;
            }
        }
    }
    if (entry.message != nullptr) room_.notify_one();
    if (sender != nullptr) *sender = entry.message != nullptr ? entry.sender : nullptr;
    return entry.message;
}

int32_t MsgQueue::Push(IEsbMessage* message, IMessageService* sender) noexcept {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (message != nullptr) {
            if (Full()) {
                ++waiters_;
                const bool room = room_.wait_until(lock, DeadlineAfter(maxDelayMs_), [this] { return !Full(); });
                --waiters_;
                if (!room) return 1;
            }
            ++messages_;
        }
        entries_.push_back(Entry{message, message != nullptr ? sender : nullptr});
        highWater_ = std::max(highWater_, static_cast<int32_t>(entries_.size()));
    }
    arrived_.notify_one();
    return 0;
}

int32_t MsgQueue::GetMsgCount() noexcept {
    std::lock_guard<std::mutex> guard(mutex_);
    return static_cast<int32_t>(entries_.size());
}

int32_t MsgQueue::GetMaxMsgCount() noexcept {
    std::lock_guard<std::mutex> guard(mutex_);
    return highWater_;
}

int32_t MsgQueue::SetMaxWaiting(int32_t n) noexcept {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        maxWaiting_ = std::max<int32_t>(n, 0);
    }
    // Wakes all waiting pushes, since a higher limit can admit several at once: going from 1 to 4
    // makes room for three.
    room_.notify_all();
    return 0;
}

int32_t MsgQueue::SetMaxDelay(int32_t n) noexcept {
    std::lock_guard<std::mutex> guard(mutex_);
    maxDelayMs_ = std::max<int32_t>(n, 0);
    return 0;
}

int32_t MsgQueue::waiters() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return waiters_;
}

int32_t MsgQueue::GetDealedCount() noexcept {
    std::lock_guard<std::mutex> guard(mutex_);
    return dealed_;
}

int32_t MsgQueue::maxWaiting() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return maxWaiting_;
}

int32_t MsgQueue::maxDelay() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return maxDelayMs_;
}

MsgFactory::~MsgFactory() {
    // The cast gives delete the concrete type, whose private destructor the factory reaches as a
    // friend.
    for (IMsgQueue* queue : live_) delete static_cast<MsgQueue*>(queue);
}

MsgQueue* MsgFactory::CreateQueue() noexcept {
    auto* queue = new MsgQueue();
    std::lock_guard<std::mutex> guard(mutex_);
    live_.insert(queue);
    ++created_;
    return queue;
}

int32_t MsgFactory::DestroyQueue(IMsgQueue* queue) noexcept {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // Erasing under the lock decides who deletes: of two threads passing the same queue, one
        // finds it and the other gets 1.
        if (queue == nullptr || live_.erase(queue) == 0) return 1;
        ++destroyed_;
    }
    // Outside the lock: releasing messages runs observers.
    delete static_cast<MsgQueue*>(queue);
    return 0;
}

int MsgFactory::createdCount() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return created_;
}

int MsgFactory::destroyedCount() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return destroyed_;
}

int MsgFactory::liveCount() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return static_cast<int>(live_.size());
}

}  // namespace host
