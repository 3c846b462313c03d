// The host's message factory and its queues. Implemented by the host; a module
// reaches the factory as its dependency tiber::kDepMsgFactory
// (IIoC::SetDependService).
#ifndef TIBER_QUEUE_H
#define TIBER_QUEUE_H

#include <cstdint>

struct IEsbMessage;
struct IMessageService;

// A blocking queue of (message, sender) pairs, owned by the factory that made
// it. A message pushed and taken belongs to the queue until it is popped, and
// then to the popper. Push and the readings may be called from any thread, by
// several at once; Pop is for a single consumer; the settings are made before
// the first Push.
struct IMsgQueue {
    // Waits at most `timeoutMs` milliseconds for an entry (a module passes a
    // positive time-out). Returns its message, which the caller now owns, and
    // writes its sender to `*sender` (when sender is not null); returns null
    // when nothing came in time or when an empty entry (a push of null) was
    // taken, and then writes null to `*sender`.
    virtual IEsbMessage* Pop(int32_t timeoutMs, IMessageService** sender) = 0;
    // 0: the queue took the message and owns it until it is popped.
    // Non-zero: not taken; the caller still owns the message. A push into a
    // full queue waits up to the delay setting for room, then refuses.
    // Push(null, null) is always taken and wakes a waiting Pop.
    virtual int32_t Push(IEsbMessage* message, IMessageService* sender) = 0;
    // Entries in the queue now ("MsgInQ").
    virtual int32_t GetMsgCount() = 0;
    // The most entries the queue has held at once ("MaxMsgInQ").
    virtual int32_t GetMaxMsgCount() = 0;
    // Waiting limit: the most messages the queue holds; 0 = no limit. A
    // module passes no negative value. The result is not examined.
    virtual int32_t SetMaxWaiting(int32_t n) = 0;
    // Delay setting in milliseconds: how long a Push waits for room in a
    // full queue before it refuses; 0 = refuse at once. A module passes no
    // negative value. The result is not examined.
    virtual int32_t SetMaxDelay(int32_t n) = 0;
    // Messages popped so far ("DealedMsgs").
    virtual int32_t GetDealedCount() = 0;
};

// The factory is the host's and lives longer than every service it is handed
// to. A module calls it while it initialises a service (CreateQueue) and while
// the service is released (DestroyQueue), on the thread making that call.
struct IMsgFactory {
    // A new, empty queue, owned by the factory; never null (should it be
    // null, the service's init fails and keeps no queue).
    virtual IMsgQueue* CreateQueue() = 0;
    // Hands back a queue made by CreateQueue; messages still in it are
    // released with it, and the queue is invalid afterwards. 0: destroyed;
    // non-zero: not a live queue of this factory, nothing touched. No
    // operation of the queue may still be running.
    virtual int32_t DestroyQueue(IMsgQueue* queue) = 0;
};

#endif
