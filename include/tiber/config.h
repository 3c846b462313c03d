// A node of the host's configuration tree. Implemented by the host, which owns
// every node; a caller owns nothing after any of these calls.
//
// A node handed to a service (IIoC::SetConfigObject) gets one AddRef and is
// never released; it stays valid, with every node below it, while the service
// lives. Nodes only read: a service calls them on whichever thread calls it
// (init, in practice), so a host allows calls from any thread, several at once.
// A module does not call QueryInterface; a host answers it as tiber/known.h
// says.
#ifndef TIBER_CONFIG_H
#define TIBER_CONFIG_H

#include "tiber/known.h"

struct IConfigObject : IKnown {
    // The first child node called `name` (compared exactly), or null when
    // there is none.
    virtual IConfigObject* GetChild(const char* name) = 0;
    // The text of attribute `name`, or null when absent (an empty attribute
    // is ""). Valid while the node is.
    virtual const char* GetAttr(const char* name) = 0;
    // The first child node of any name, or null when there is none.
    virtual IConfigObject* FirstChild() = 0;
    // The next node under the same parent, or null after the last.
    virtual IConfigObject* NextSibling() = 0;
};

#endif
