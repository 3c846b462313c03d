// The interfaces a module's service implements for the host.
//
// The host drives each service in this order: the module's instance entry
// point makes it (tiber/module.h); the host takes the IIoC and IManager
// facets with QueryInterface, hands in configuration and dependencies
// (IIoC), names it (SetServiceName), initialises it through the init entry
// point, wires it (SetChild, then SetFather, per pair of neighbours), starts
// it (Control with kControlStart), posts messages (PostMsg), stops it
// (kControlStop), unwires it (JoinNeighbours) and ends it (Release).
//
// Threads and states, what a host must keep to and may rely on:
// - Set-up (the facets' slots, SetServiceName, init), wiring (SetChild,
//   SetFather, JoinNeighbours), Control and Release run on one thread at a
//   time, the thread that drives the service, never two of them at once.
//   Wiring happens while no message flows through the service: after init and
//   before the start, and again after the stop. A module may allow more, and
//   then says so in its own documentation.
// - PostMsg may be called from any number of threads at once, between the
//   start and the stop (posts still running may overlap the stop), alongside
//   ProcessRequest and the reading slots below; one service's PostMsg may run
//   inside another's.
// - ProcessRequest may be called from any thread, several at once, at any
//   time before Release but not while init or wiring runs; also while
//   messages flow.
// - QueryInterface, AddRef, GetServiceName, GetStatus and the reserved slots
//   only read: on the driving thread during set-up, on any thread after it.
// - Release (IKnown) on the service object comes last: no call into the
//   service, a neighbour's PostMsg included, may run or start once it has
//   begun. It waits for the service's own workers, if any, to end.
// - Call-backs: from within any call that a service makes into the host (a
//   message's, item's, node's, queue's, factory's or answer's slot, or a
//   neighbour's PostMsg, SetChild, SetFather or GetServiceName), the host may
//   call any operation of that service that the rules above allow on that
//   thread at that moment: a service holds nothing across such a call that
//   the call-back could wait for.
// - A service calls its neighbours (PostMsg, SetChild, SetFather,
//   GetServiceName) on the thread that called it, or on a worker of its own:
//   a host's service accepts calls from any thread, also nested inside its
//   own call into the module's service.
//
// Ownership: messages pass as PostMsg's results say. Services given as
// neighbours or senders are never owned: the host keeps every one alive until
// each service that may still call it has been released.
#ifndef TIBER_SERVICE_H
#define TIBER_SERVICE_H

#include "tiber/known.h"

struct IEsbMessage;
struct IConfigObject;
struct IMgrRequest;
struct IMgrAnswer;

// A message service. Implemented by modules (the service object the instance
// entry point makes) and by the host's own services, the neighbours a module's
// service is wired to. Its identifier is tiber::kIdMessageService; a module's
// service also answers QueryInterface with its own service identifier, and
// with tiber::kIdIoC and tiber::kIdManager with its two facets.
struct IMessageService : IKnown {
    // Hands `message` to this service; `sender` is the posting service (null
    // allowed, though a service may treat it as a broken precondition). 0:
    // taken over; the service passes the message on or releases it, exactly
    // once, and the caller must not touch it again. Non-zero: not taken; the
    // caller still owns the message. A module never posts a null message; a
    // module's service answers a null message 0 (there is nothing to own or
    // release) and does nothing with it, beyond reporting a null sender.
    virtual int32_t PostMsg(IEsbMessage* message, IMessageService* sender) = 0;
    // Tells the service its upstream neighbour (null: none). A service with
    // one father replaces the earlier one; a service between many pairs forms
    // a pair with the child given before, and may ignore null. Wiring only,
    // after the service and `service` are named: a service may copy a
    // neighbour's name when it is wired and keep that copy.
    //
    // Non-zero: the service refused the call and changed nothing; a host may
    // stop wiring there. 0: the service took the call, which does not mean
    // that it wired anything: a module's service answers 0 also for a null
    // or ignored neighbour, a father with no child waiting, or no memory for
    // the pair (which it reports as a diagnostic). A host that needs to know
    // what was wired asks the service's own management functions (the
    // rewriter's mf_GetAllPipes). A module does not examine what a host's
    // service answers.
    virtual int32_t SetFather(IMessageService* service) = 0;
    // Tells the service its downstream neighbour, as SetFather does, with the
    // same result. A host wires a pair by SetChild(child), then
    // SetFather(father), one pair after the other: the pair is the two calls
    // together, and no other SetChild or SetFather of this service may come
    // between them, from any thread; after a refused SetChild the host makes
    // no SetFather for that pair, which could complete another one. A
    // service that allows wiring from several threads (the rewriter) keeps
    // each call whole, not each pair: a host that wires from several threads
    // serialises its pairs.
    virtual int32_t SetChild(IMessageService* service) = 0;
    // Links this service's neighbours directly to each other, around it: for
    // each pair, the father's SetChild with the child, then the child's
    // SetFather with the father (a service may pass null in place of itself),
    // called on this thread. What the service keeps of its own links
    // afterwards is its own. 0 = done. Wiring only: after the stop, before
    // Release.
    virtual int32_t JoinNeighbours() = 0;
    // The service's name; never null (empty until named), valid while the
    // service lives. The text changes with SetServiceName. Any thread.
    virtual const char* GetServiceName() = 0;
    // Copies `name` as the service's name; a module's service keeps its first
    // 261 bytes, and a null name leaves the name as it was. Set-up only,
    // before wiring; not while anyone reads the name.
    virtual void SetServiceName(const char* name) = 0;
    // A status value whose meaning belongs to the service; no host acts on
    // it. A module's service answers 0 at all times. Any thread.
    virtual int32_t GetStatus() = 0;
    // Reserved: a module's service does nothing and answers 0; a host may rely
    // on nothing more. Any thread.
    virtual int32_t ReservedHookA() = 0;
    virtual int32_t ReservedHookB() = 0;
};

// Dependency injection facet (tiber::kIdIoC), implemented by a module's
// service; it answers QueryInterface with itself and with the service (under
// the service identifier). It lives as long as the service; AddRef and Release
// on it do nothing. Set-up only, before init. What is handed in stays the
// host's: the service keeps the pointers, and the host keeps each object valid
// until the service is released.
struct IIoC : IKnown {
    // Kind tiber::kConfigPlugin: the module's own configuration; kConfigPub:
    // the common one (compared exactly). The service calls the node's AddRef
    // once and keeps it, replacing an earlier node of the same kind without
    // releasing it; it never releases a node. A null node or another kind
    // changes nothing. Answers 1 in every case.
    virtual int32_t SetConfigObject(const char* kind, IConfigObject* node) = 0;
    // A host service by identifier (tiber/ids.h), null allowed, kept without a
    // reference and replacing an earlier one; tiber::kDepMsgFactory must be
    // an IMsgFactory. Another identifier is left to the service's own use
    // (the base ignores it); a null one changes nothing. Answers 1 in every
    // case.
    virtual int32_t SetDependService(const char* id, void* service) = 0;
};

// Management facet (tiber::kIdManager), implemented by a module's service; it
// answers QueryInterface with itself and with the service (under the service
// identifier). It lives as long as the service; AddRef and Release on it do
// nothing.
struct IManager : IKnown {
    // Runs the management function numbered by the request's "function_id"
    // (its GetInt), which fills `answer`. Answers the function's result (0 for
    // every function of this system: a failure is told in the answer), or -1
    // when no function has that number or `request` or `answer` is null (the
    // answer untouched in both cases), or when the function could not run to
    // the end (the answer may hold part of a table). Both stay the caller's; the
    // service uses them only during the call, on the calling thread. Any
    // thread, several at once, before Release but not during init or wiring.
    virtual int32_t ProcessRequest(IMgrRequest* request, IMgrAnswer* answer) = 0;
    // Reserved: ignores `arg`, does nothing, answers 1. Any thread.
    virtual int32_t ManagerHook(void* arg) = 0;
    // tiber::kControlStart starts the service (its workers, if it has any;
    // once: a service stopped is not started again), kControlStop stops it
    // (waits up to 5 s for its workers), kControlHookB and kControlHookA run
    // the service's hooks; another code does nothing. `arg1` and `arg2` are
    // not used. Answers 1 whatever happened. On the driving thread: the start
    // after init and wiring, the stop before unwiring and Release; PostMsg and
    // ProcessRequest may still be running during the stop.
    virtual int32_t Control(int32_t code, int32_t arg1, int32_t arg2) = 0;
};

#endif
