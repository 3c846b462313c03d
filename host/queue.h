// The host's message factory and its bounded blocking queues.
//
// Ownership: the factory owns its queues; a queue owns the messages it has
// taken until they are popped. Destroying a queue (DestroyQueue, or the
// factory's destructor for queues still alive) releases every message left
// in it, once each.
//
// Threads: every operation of a queue and of the factory may be called from
// any thread. Destroying a queue while another thread is still inside one of
// its operations is a caller error.
//
// Units and limits of a queue:
//  - Pop's time-out is in milliseconds; a negative time-out counts as 0
//    (take what is there, never wait).
//  - The waiting limit (SetMaxWaiting) is the most messages the queue holds
//    at once; 0, the initial setting, means no limit, and a negative setting
//    counts as 0. Empty entries (Push(null, null)) do not count against it
//    and are never refused.
//  - The delay setting (SetMaxDelay) is how many milliseconds a Push into a
//    full queue waits for room before refusing with 1 (the caller then still
//    owns its message); 0, the initial setting, refuses at once. A negative
//    setting counts as 0.
//
// The interface operations never throw (running out of memory ends the
// process).
#ifndef HOST_QUEUE_H
#define HOST_QUEUE_H

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <unordered_set>

#include "tiber/queue.h"

namespace host {

class MsgFactory;

class MsgQueue final : public IMsgQueue {
public:
    MsgQueue(const MsgQueue&) = delete;
    MsgQueue& operator=(const MsgQueue&) = delete;

    // Null on time-out, or for an empty entry; `*sender` is then null too.
    IEsbMessage* Pop(int32_t timeoutMs, IMessageService** sender) noexcept override;
    // 0 = taken; 1 = refused because the queue stayed full.
    int32_t Push(IEsbMessage* message, IMessageService* sender) noexcept override;
    // Entries now, empty entries included.
    int32_t GetMsgCount() noexcept override;
    // The most entries held at once so far.
    int32_t GetMaxMsgCount() noexcept override;
    // Return 0.
    int32_t SetMaxWaiting(int32_t n) noexcept override;
    int32_t SetMaxDelay(int32_t n) noexcept override;
    // Messages popped so far; empty entries are not counted.
    int32_t GetDealedCount() noexcept override;

    int32_t maxWaiting() const;
    int32_t maxDelay() const;
    // Threads inside Pop waiting for an entry or inside Push waiting for
    // room, at this instant.
    int32_t waiters() const;

private:
    friend class MsgFactory;
    struct Entry {
        IEsbMessage* message;
        IMessageService* sender;
    };

    MsgQueue() = default;
    ~MsgQueue();  // releases the messages left

    bool Full() const;  // with mutex_ held

    mutable std::mutex mutex_;
    std::condition_variable arrived_;  // an entry was pushed
    std::condition_variable room_;     // a message left, or the limit changed
    std::deque<Entry> entries_;
    int32_t messages_ = 0;  // non-empty entries in entries_
    int32_t highWater_ = 0;
    int32_t dealed_ = 0;
    int32_t maxWaiting_ = 0;
    int32_t maxDelayMs_ = 0;
    int32_t waiters_ = 0;
};

class MsgFactory final : public IMsgFactory {
public:
    MsgFactory() = default;
    MsgFactory(const MsgFactory&) = delete;
    MsgFactory& operator=(const MsgFactory&) = delete;
    // Destroys the queues still alive, releasing their messages.
    ~MsgFactory();

    // Never null.
    MsgQueue* CreateQueue() noexcept override;
    // 0 = destroyed. Non-zero (1) when `queue` is null, was not made by this
    // factory or was already destroyed: nothing is touched then.
    int32_t DestroyQueue(IMsgQueue* queue) noexcept override;

    int createdCount() const;
    int destroyedCount() const;
    int liveCount() const;

private:
    mutable std::mutex mutex_;
    std::unordered_set<IMsgQueue*> live_;  // as made, compared only
    int created_ = 0;
    int destroyed_ = 0;
};

}  // namespace host

#endif
