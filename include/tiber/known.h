// IKnown: the root of every interface the host and a module exchange.
//
// Binary contract: every interface in this directory is a pure abstract class
// with virtual slots only (no data, no destructor, no overloads), so that a
// host and a module built by different compilers agree on the vtable layout.
// Slots are called by position.
//
// A released interface is never edited: no slot is reordered, removed,
// retyped or added, not even after the last one. Each interface is
// implemented by one side and called by the other, and the two are built
// apart: a module built with a slot appended would call past the end of an
// older host's vtable (IEsbMessage, IConfigObject, IMsgQueue, ...), and a host
// would do the same to an older module's service. A new operation goes into a
// new interface derived from the old one, with an identifier of its own
// (tiber/ids.h). The side that wants it asks for it with QueryInterface on
// the object it holds and uses it only when the answer is 1; an object that
// answers 0 is used through the old interface alone. So every implementation
// of IKnown answers QueryInterface as below, 0 for an identifier it does not
// know, even where no caller asks it anything yet. An interface that does not
// derive from IKnown (IEsbItem, IMgrRequest, IMgrAnswer, IMsgFactory,
// IMsgQueue) has its successor handed out by a new version of what hands it
// out: a factory of new queues comes in under a new dependency identifier,
// beside the old factory.
//
// Nothing may throw across any of these calls: an implementation catches
// what it raises itself.
//
// Implemented by both sides: by the module's service object and its facets
// (tiber/service.h) and by the host's messages and configuration nodes
// (tiber/message.h, tiber/config.h). A call of these three slots transfers
// nothing: the caller owns after it exactly what it owned before, except
// that Release may end the object (below).
#ifndef TIBER_KNOWN_H
#define TIBER_KNOWN_H

#include <cstdint>

struct IKnown {
    // Looks up the interface named by `id` (compared byte for byte; the names
    // are in tiber/ids.h). On a match writes the object, as that interface, to
    // `*out` and returns 1; otherwise writes null and returns 0. A null `out`
    // gets 0 and nothing written. Adds no reference. On the threads that the
    // object's own rules allow (tiber/service.h, tiber/message.h); a module's
    // service answers its own identifier once its factory has set it, which
    // the instance entry point does before returning it.
    virtual int32_t QueryInterface(const char* id, void** out) = 0;
    // No reference counting across this boundary: the result belongs to the
    // implementer and neither side examines it. A module's service and its
    // facets answer 1 and count nothing; a host's node may count its calls.
    virtual int32_t AddRef() = 0;
    // What it ends belongs to the implementer; the result is not examined.
    // On a module's service object the first Release ends the service (and
    // every pointer to it or to its facets): call it last, on the thread that
    // drives the service, when no other call into the service runs or can
    // start. On a facet it does nothing. On a host's message it drops the
    // message (tiber/message.h); a module never releases a configuration node.
    virtual int32_t Release() = 0;
};

#endif
