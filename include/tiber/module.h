// The module record and the four entry points a module exports.
//
// A module NAME exports, with C linkage and undecorated names:
//   Get<NAME>Info, Get<NAME>Init, Get<NAME>Instance, Get<NAME>DependSvr
// The host finds the Info export by name, casts it to TiberInfoFn, asks it for
// record 0, and then calls the other three through the record's pointers.
// Implemented by the module; none throws. The record is owned by the host; the
// texts it points to are constants of the module and stay valid while the
// library is loaded. The host unloads the library only after every service
// the module made has been released.
#ifndef TIBER_MODULE_H
#define TIBER_MODULE_H

#include <cstddef>
#include <cstdint>

#include "tiber/known.h"

extern "C" {
// Initialises `service`, made by this module's instance entry point, from
// what set-up handed in; `arg` is not used. 0 = initialised; anything else =
// failed, also for a null service or an object the module did not make; a
// service whose init failed is not used: it is released, or given what it
// lacked and initialised again. After a success a further call changes nothing
// and answers 0. On the driving thread, after set-up and before wiring, with
// no other call into the service running.
typedef int32_t (*TiberInitFn)(IKnown* service, void* arg);
// A new service object, independent of every other; null when it cannot be
// made. The caller owns it and ends it with its Release(). Any thread.
typedef IKnown* (*TiberInstanceFn)();
// The identifier (tiber/ids.h) of the host service the module depends on,
// to hand in with IIoC::SetDependService before init; a constant text, the
// same for every `arg` (not used). Any thread.
typedef const char* (*TiberDependFn)(void* arg);
}

struct ModuleInfo {
    const char* name;  // the module's service identifier
    int32_t version;   // e.g. 20141028
    int32_t reserved;  // never written by the module
    TiberInitFn init;
    TiberInstanceFn instance;
    TiberDependFn depend;
    const char* buildStamp;  // "Mmm dd yyyy hh:mm:ss"
};

static_assert(offsetof(ModuleInfo, name) == 0, "ModuleInfo layout");
static_assert(offsetof(ModuleInfo, version) == 8, "ModuleInfo layout");
static_assert(offsetof(ModuleInfo, init) == 16, "ModuleInfo layout");
static_assert(offsetof(ModuleInfo, instance) == 24, "ModuleInfo layout");
static_assert(offsetof(ModuleInfo, depend) == 32, "ModuleInfo layout");
static_assert(offsetof(ModuleInfo, buildStamp) == 40, "ModuleInfo layout");
static_assert(sizeof(ModuleInfo) == 48, "ModuleInfo layout");

extern "C" {
// Fills `record` for entry `index`: every field but `reserved`. 0: no such
// entry (a module has entry 0 only), the record untouched; 1: written, or
// `record` was null and nothing was written. Any thread.
typedef int32_t (*TiberInfoFn)(int32_t index, ModuleInfo* record);
}

#endif
