// A node of the host's configuration tree. Implemented by the host. A node
// that a service has referenced with AddRef stays valid, with every node
// below it, while the service lives.
#ifndef TIBER_CONFIG_H
#define TIBER_CONFIG_H

#include "tiber/known.h"

struct IConfigObject : IKnown {
    // The first child node called `name`, or null.
    virtual IConfigObject* GetChild(const char* name) = 0;
    // The text of attribute `name`, or null when absent. Valid while the
    // node is.
    virtual const char* GetAttr(const char* name) = 0;
    // The first child node of any name, or null.
    virtual IConfigObject* FirstChild() = 0;
    // The next node under the same parent, or null after the last.
    virtual IConfigObject* NextSibling() = 0;
};

#endif
