// The module record and the four entry points a module exports.
//
// A module NAME exports, with C linkage and undecorated names:
//   Get<NAME>Info, Get<NAME>Init, Get<NAME>Instance, Get<NAME>DependSvr
// The host finds the Info export by name, asks it for record 0, and then
// calls the other three through the record's pointers. The record is owned
// by the host; the texts it points to are constants of the module and stay
// valid while the library is loaded.
#ifndef TIBER_MODULE_H
#define TIBER_MODULE_H

#include <cstddef>
#include <cstdint>

#include "tiber/known.h"

extern "C" {
// Calls the service's OnInit. 0 = initialised; anything else = failed.
typedef int32_t (*TiberInitFn)(IKnown* service, void* arg);
// A new, independent service object; null when it cannot be made. The host
// ends it with its Release().
typedef IKnown* (*TiberInstanceFn)();
// The identifier of the host service the module depends on.
typedef const char* (*TiberDependFn)(void* arg);
}

struct ModuleInfo {
    const char* name;        // the module's service identifier
    int32_t version;         // e.g. 20141028
    int32_t reserved;        // never written by the module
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
// Fills `record` for entry `index`. 0: no such entry (record untouched);
// 1: written, or `record` was null.
typedef int32_t (*TiberInfoFn)(int32_t index, ModuleInfo* record);
}

#endif
