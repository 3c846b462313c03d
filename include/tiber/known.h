// IKnown: the root of every interface the host and a module exchange.
//
// Binary contract: every interface in this directory is a pure abstract class
// with virtual slots only (no data, no destructor, no overloads), so that a
// host and a module built by different compilers agree on the vtable layout.
// Slots are called by position; never reorder them. New operations go after
// the listed ones, or into a derived interface.
//
// Nothing may throw across any of these calls.
#ifndef TIBER_KNOWN_H
#define TIBER_KNOWN_H

#include <cstdint>

struct IKnown {
    // Looks up the interface named by `id` (compared byte for byte). On a
    // match writes the object, as that interface, to `*out` and returns 1;
    // otherwise writes null and returns 0. Adds no reference.
    virtual int32_t QueryInterface(const char* id, void** out) = 0;
    // Reference operations. Their meaning belongs to the implementer; the
    // module's service objects do not count references (Release ends them).
    virtual int32_t AddRef() = 0;
    virtual int32_t Release() = 0;
};

#endif
