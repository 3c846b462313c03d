// All host interfaces, with compile-time checks of what can be checked.
// tiber/service.h gives the order in which a host drives a service and the
// rules of threads and states that every slot's note refers to.
#ifndef TIBER_TIBER_H
#define TIBER_TIBER_H

#include <type_traits>

#include "tiber/config.h"
#include "tiber/ids.h"
#include "tiber/known.h"
#include "tiber/manager.h"
#include "tiber/message.h"
#include "tiber/module.h"
#include "tiber/queue.h"
#include "tiber/service.h"

// Interfaces carry a vtable pointer and nothing else.
static_assert(sizeof(IKnown) == sizeof(void*), "IKnown must hold only a vtable pointer");
static_assert(sizeof(IMessageService) == sizeof(void*), "no data in IMessageService");
static_assert(sizeof(IIoC) == sizeof(void*), "no data in IIoC");
static_assert(sizeof(IManager) == sizeof(void*), "no data in IManager");
static_assert(sizeof(IEsbMessage) == sizeof(void*), "no data in IEsbMessage");
static_assert(sizeof(IEsbItem) == sizeof(void*), "no data in IEsbItem");
static_assert(sizeof(IConfigObject) == sizeof(void*), "no data in IConfigObject");
static_assert(sizeof(IMsgFactory) == sizeof(void*), "no data in IMsgFactory");
static_assert(sizeof(IMsgQueue) == sizeof(void*), "no data in IMsgQueue");
static_assert(sizeof(IMgrRequest) == sizeof(void*), "no data in IMgrRequest");
static_assert(sizeof(IMgrAnswer) == sizeof(void*), "no data in IMgrAnswer");
// No interface has a destructor slot: the slots are the listed operations.
static_assert(!std::has_virtual_destructor<IKnown>::value, "no destructor slot in IKnown");
static_assert(!std::has_virtual_destructor<IMessageService>::value, "no destructor slot in IMessageService");
static_assert(!std::has_virtual_destructor<IIoC>::value, "no destructor slot in IIoC");
static_assert(!std::has_virtual_destructor<IManager>::value, "no destructor slot in IManager");
static_assert(!std::has_virtual_destructor<IEsbMessage>::value, "no destructor slot in IEsbMessage");
static_assert(!std::has_virtual_destructor<IEsbItem>::value, "no destructor slot in IEsbItem");
static_assert(!std::has_virtual_destructor<IConfigObject>::value, "no destructor slot in IConfigObject");
static_assert(!std::has_virtual_destructor<IMsgFactory>::value, "no destructor slot in IMsgFactory");
static_assert(!std::has_virtual_destructor<IMsgQueue>::value, "no destructor slot in IMsgQueue");
static_assert(!std::has_virtual_destructor<IMgrRequest>::value, "no destructor slot in IMgrRequest");
static_assert(!std::has_virtual_destructor<IMgrAnswer>::value, "no destructor slot in IMgrAnswer");
static_assert(sizeof(int32_t) == 4 && sizeof(void*) == 8, "the contract is for 64-bit targets");

#endif
