// The host's message factory and its queues. Implemented by the host.
#ifndef TIBER_QUEUE_H
#define TIBER_QUEUE_H

#include <cstdint>

struct IEsbMessage;
struct IMessageService;

// A blocking queue of (message, sender) pairs. Push may be called from any
// thread; Pop is meant for a single consumer.
struct IMsgQueue {
    // Waits at most `timeoutMs` milliseconds for an entry. Returns its
    // message and writes its sender to `*sender` (when sender is not null);
    // returns null when nothing came in time or when an empty entry (a push
    // of null) was taken, and then writes null to `*sender`.
    virtual IEsbMessage* Pop(int32_t timeoutMs, IMessageService** sender) = 0;
    // 0: the queue took the message and owns it until it is popped.
    // Non-zero: not taken; the caller still owns the message.
    // Push(null, null) is always taken and wakes a waiting Pop.
    virtual int32_t Push(IEsbMessage* message, IMessageService* sender) = 0;
    // Entries in the queue now ("MsgInQ").
    virtual int32_t GetMsgCount() = 0;
    // The most entries the queue has held at once ("MaxMsgInQ").
    virtual int32_t GetMaxMsgCount() = 0;
    // Waiting limit: the most messages the queue holds; 0 = no limit.
    virtual int32_t SetMaxWaiting(int32_t n) = 0;
    // Delay setting in milliseconds: how long a Push waits for room in a
    // full queue before it refuses; 0 = refuse at once.
    virtual int32_t SetMaxDelay(int32_t n) = 0;
    // Messages popped so far ("DealedMsgs").
    virtual int32_t GetDealedCount() = 0;
};

struct IMsgFactory {
    // A new, empty queue, owned by the factory; never null.
    virtual IMsgQueue* CreateQueue() = 0;
    // Hands back a queue made by CreateQueue; messages still in it are
    // released with it. The queue is invalid afterwards.
    virtual int32_t DestroyQueue(IMsgQueue* queue) = 0;
};

#endif
