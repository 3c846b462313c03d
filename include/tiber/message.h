// Bus messages and their items. Implemented by the host; the module only
// calls them. A message is a set of items addressed by an integer tag; an item
// holds values addressed by an integer index.
#ifndef TIBER_MESSAGE_H
#define TIBER_MESSAGE_H

#include "tiber/known.h"

struct IEsbItem {
    // The text at `index`; never null (an unset value reads as "").
    // Valid until the value is next set or the message is released.
    virtual const char* GetString(int32_t index) = 0;
    // The integer at `index`; 0 when unset.
    virtual int32_t GetInt(int32_t index) = 0;
    // Copies `text` into the value at `index`, replacing what was there.
    // The caller's text need not outlive the call.
    virtual int32_t SetString(const char* text, int32_t index) = 0;
};

// IKnown::Release() drops the message: whoever holds a message and does not
// hand it on releases it exactly once.
struct IEsbMessage : IKnown {
    // The item with `tag`, created empty when absent; never null. The item
    // lives as long as the message.
    virtual IEsbItem* GetItem(int32_t tag) = 0;
    // Non-zero when an item with `tag` has been created or set.
    virtual int32_t IsExist(int32_t tag) = 0;
    // Appends a copy of `text` to the message's trace list.
    virtual int32_t AddTrace(const char* text) = 0;
};

#endif
