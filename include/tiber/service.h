// The interfaces a module's service implements for the host.
#ifndef TIBER_SERVICE_H
#define TIBER_SERVICE_H

#include "tiber/known.h"

struct IEsbMessage;
struct IConfigObject;
struct IMgrRequest;
struct IMgrAnswer;

// A message service. Implemented by modules (and by the host's own services).
// Other services are passed as non-owning pointers.
struct IMessageService : IKnown {
    // Hands `message` to this service. 0: the service took it over.
    // Non-zero: not taken; the caller still owns the message.
    virtual int32_t PostMsg(IEsbMessage* message, IMessageService* sender) = 0;
    // Wiring: set the upstream / downstream neighbour (null allowed). 0 = done.
    virtual int32_t SetFather(IMessageService* service) = 0;
    virtual int32_t SetChild(IMessageService* service) = 0;
    // Links the neighbours directly to each other, around this service.
    virtual int32_t JoinNeighbours() = 0;
    // The service's name; never null, valid while the service lives.
    virtual const char* GetServiceName() = 0;
    virtual void SetServiceName(const char* name) = 0;
    virtual int32_t GetStatus() = 0;
    virtual int32_t ReservedHookA() = 0;
    virtual int32_t ReservedHookB() = 0;
};

// Dependency injection facet ("com.quarnel.tiber.IoC").
struct IIoC : IKnown {
    // kind "plugin": the module's own configuration; "pub": the common one.
    virtual int32_t SetConfigObject(const char* kind, IConfigObject* node) = 0;
    // A host service by identifier (see tiber/ids.h).
    virtual int32_t SetDependService(const char* id, void* service) = 0;
};

// Management facet ("com.quarnel.tiber.Manager").
struct IManager : IKnown {
    // Runs the management function named by the request's "function_id".
    virtual int32_t ProcessRequest(IMgrRequest* request, IMgrAnswer* answer) = 0;
    virtual int32_t ManagerHook(void* arg) = 0;
    // 1 start, 2 stop, 3 and 4 hooks; always answers 1.
    virtual int32_t Control(int32_t code, int32_t arg1, int32_t arg2) = 0;
};

#endif
