// Bus messages and their items. Implemented by the host; a module only calls
// them. A message is a set of items addressed by an integer tag; an item holds
// values addressed by an integer index.
//
// Threads: a message, with its items, is used by one thread at a time, the
// thread of its holder; it changes threads only together with its ownership
// (PostMsg, a queue's Push and Pop). Every slot may be called from within a
// service's PostMsg or a worker's handling of the message, and a host's
// implementation may call into the module from there (tiber/service.h,
// call-backs).
#ifndef TIBER_MESSAGE_H
#define TIBER_MESSAGE_H

#include "tiber/known.h"

// Owned by its message, which makes it; the caller owns nothing after a call.
struct IEsbItem {
    // The text at `index`; never null (an unset value reads as "").
    // Valid until the value is next set or the message is released.
    virtual const char* GetString(int32_t index) = 0;
    // The integer at `index`; 0 when unset.
    virtual int32_t GetInt(int32_t index) = 0;
    // Copies `text` (a module never passes null) into the value at `index`,
    // replacing what was there. The caller's text need not outlive the call.
    // The result is not examined.
    virtual int32_t SetString(const char* text, int32_t index) = 0;
};

// Made and owned by the host; whoever holds a message owns it: a holder that
// does not hand it on releases it exactly once, with IKnown::Release(), after
// which the message and its items are gone. A module calls neither
// QueryInterface nor AddRef; a host answers them as tiber/known.h says.
struct IEsbMessage : IKnown {
    // The item with `tag`, created empty when absent; never null. The item
    // lives as long as the message; the message keeps it.
    virtual IEsbItem* GetItem(int32_t tag) = 0;
    // Non-zero when an item with `tag` has been created (GetItem creates one)
    // or set; 0 otherwise.
    virtual int32_t IsExist(int32_t tag) = 0;
    // Appends a copy of `text` to the message's trace list. The result is not
    // examined.
    virtual int32_t AddTrace(const char* text) = 0;
};

#endif
