// CMessageServiceImpl: the reusable base of a module's message services.
//
// The service object implements IMessageService; two facets implement IIoC
// (CMessageServiceIoC) and IManager (CMessageServiceMgr). A module derives
// its service from this class and overrides what it needs.
//
// What a host may call when, and who owns what, is the contract of
// tiber/service.h. How the base keeps it:
// - Set-up, wiring, Control and Release take no lock: the host runs them on
//   one thread at a time, and set-up and wiring while no traffic flows. The
//   stop only sets the atomic stop flag and pushes empty entries, so posts
//   that overlap it are safe.
// - With a pool, PostMsg chooses the queue under m_mutex and pushes outside
//   it, so no lock is held across a call into the host.
// - OnMessage runs on the workers, several in parallel: overrides must allow
//   parallel calls.
// - The registry is filled only by constructors and only read afterwards, so
//   OnManagerRequest takes no lock.
// - No operation lets an exception out: the slots catch what an override
//   throws.
#ifndef TIBER_CLASS_SERVICE_IMPL_H
#define TIBER_CLASS_SERVICE_IMPL_H

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>

#include "rules/field_sizes.h"
#include "rules/mgr_fields.h"
#include "rules/worker_count.h"
#include "t_os/t_os.h"
#include "tiber/tiber.h"

class CMessageServiceImpl;

// A management function. Returns what OnManagerRequest hands back to the
// host; every function of this system returns 0 and reports in the answer.
// Each is declared through MgrFunction, so that its declaration, its
// definition and the registry agree on one signature.
typedef int32_t MgrFunction(CMessageServiceImpl* service, IMgrRequest* request, IMgrAnswer* answer);
typedef MgrFunction* MgrFunc;

// The column width and scale of every answer (rules/mgr_fields.h), by the
// names a module's functions use.
using tiber::kAnswerColumnScale;
using tiber::kAnswerColumnWidth;

struct FuncEntry {
    MgrFunc handler;
    const char* name;  // kept as given: pass a text that outlives the service
};

class CStatusControl {
public:
    CStatusControl() = default;
    virtual ~CStatusControl() = default;
    int32_t m_nStatus = 0;
};

// A worker of the pool: Run() calls the owning service's ThreadFunc.
class CMessageServiceThread : public TIBER2::CThread {
public:
    ~CMessageServiceThread() override = default;
    void SetService(CMessageServiceImpl* service) { m_lpService = service; }
    void SetIndex(int32_t index) { m_nIndex = index; }

protected:
    int Run() override;

private:
    CMessageServiceImpl* m_lpService = nullptr;
    int32_t m_nIndex = 0;
};

class CMessageServiceIoC final : public IIoC {
public:
    explicit CMessageServiceIoC(CMessageServiceImpl* service) : m_lpService(service) {}
    int32_t QueryInterface(const char* id, void** out) noexcept override;
    int32_t AddRef() noexcept override { return 1; }
    int32_t Release() noexcept override { return 1; }
    int32_t SetConfigObject(const char* kind, IConfigObject* node) noexcept override;
    int32_t SetDependService(const char* id, void* service) noexcept override;

private:
    CMessageServiceImpl* m_lpService;
};

class CMessageServiceMgr final : public IManager {
public:
    explicit CMessageServiceMgr(CMessageServiceImpl* service) : m_lpService(service) {}
    int32_t QueryInterface(const char* id, void** out) noexcept override;
    int32_t AddRef() noexcept override { return 1; }
    int32_t Release() noexcept override { return 1; }
    int32_t ProcessRequest(IMgrRequest* request, IMgrAnswer* answer) noexcept override;
    int32_t ManagerHook(void* arg) noexcept override;
    int32_t Control(int32_t code, int32_t arg1, int32_t arg2) noexcept override;

private:
    CMessageServiceImpl* m_lpService;
};

class CMessageServiceImpl : public IMessageService {
public:
    CMessageServiceImpl();
    CMessageServiceImpl(const CMessageServiceImpl&) = delete;
    CMessageServiceImpl& operator=(const CMessageServiceImpl&) = delete;

    // IKnown. Release() ends the service: workers are stopped first, while
    // the derived object is still whole, then the object is destroyed.
    int32_t QueryInterface(const char* id, void** out) noexcept override;
    int32_t AddRef() noexcept override { return 1; }
    int32_t Release() noexcept override;

    // IMessageService.
    // Base PostMsg: pushes onto a worker queue (round robin). Without a pool
    // it returns 1 and leaves the message untouched with the caller. A null
    // message is answered 0 and pushed nowhere.
    int32_t PostMsg(IEsbMessage* message, IMessageService* sender) noexcept override;
    int32_t SetFather(IMessageService* service) noexcept override;
    int32_t SetChild(IMessageService* service) noexcept override;
    int32_t JoinNeighbours() noexcept override;
    const char* GetServiceName() noexcept override { return m_szServiceName; }
    // Keeps the first kMaxServiceNameLength characters; null leaves the name
    // as it was.
    void SetServiceName(const char* name) noexcept override;
    int32_t GetStatus() noexcept override { return m_lpStatus ? m_lpStatus->m_nStatus : 0; }
    int32_t ReservedHookA() noexcept override { return 0; }
    int32_t ReservedHookB() noexcept override { return 0; }

    // Added operations, in slot order.
    virtual int32_t OnDependService(const char* id, void* service);
    // 0 success, 1 failure. Runs once: after a success a further call does
    // nothing and returns 0; after a failure (which leaves no pool) a further
    // call tries again.
    virtual int32_t OnInit();
    // Starts every worker not started yet; workers run once, so OnStart after
    // OnStop starts nothing.
    virtual void OnStart();
    // Stops the workers; 0 when every one ended within 5000 ms.
    virtual int32_t OnStop();
    virtual void OnControlHookA() {}
    virtual void OnControlHookB() {}
    // Dispatches by the request's "function_id"; tiber::kNotRun when not
    // registered, for a null request or answer, or when the function throws.
    virtual int32_t OnManagerRequest(IMgrRequest* request, IMgrAnswer* answer);
    // Receives each message a worker pops; the message is its to pass on or
    // release. The base returns 0 and does nothing.
    virtual int32_t OnMessage(IEsbMessage* message, IMessageService* sender, int32_t workerIndex);
    // Posts to the neighbour that the sender calls for; 1 (message still the
    // caller's) when there is none.
    virtual int32_t ForwardMsg(IEsbMessage* message, IMessageService* sender);
    virtual ~CMessageServiceImpl();

    // Non-virtual.
    // The worker body; 0 when it ends, 1 for an index outside the pool.
    int32_t ThreadFunc(int32_t index);
    // Registers under the next number (0, 1, ... in call order). Constructors only.
    int32_t RegisterFunction(MgrFunc handler, const char* name);
    // The handler registered under `number`, or null.
    MgrFunc FindFunction(uint32_t number) const;
    // Set once by the module's factory, before the host sees the object.
    void SetServiceId(const char* id) { m_lpServiceId = id; }
    const char* GetServiceId() const { return m_lpServiceId; }

protected:
    // What a derived service may use of the base's state.

    // Whether OnInit has succeeded.
    bool IsInitialised() const { return m_bInitialised; }
    // The base's initialisation (identity, settings, pool) without marking
    // the service initialised: for a derived OnInit that has steps of its
    // own after it and marks the service with MarkInitialised only when
    // they all succeed. 0 on success, 1 on failure.
    int32_t InitialiseBase();
    void MarkInitialised() { m_bInitialised = true; }
    // Makes the next initialisation create no pool (the worker count -1).
    void RunWithoutPool() { m_nThreadCount = -1; }
    // The module's own configuration ("plugin"), or null when none was
    // handed in. Not owned.
    IConfigObject* Config() const { return m_lpConfig; }
    // Workers in the pool once OnInit has made it (0: no pool); before, the
    // count preset or read so far. Worker indexes run from 0 to below it.
    int32_t WorkerCount() const { return m_nThreadCount; }

private:
    friend class CMessageServiceIoC;
    friend class CMessageServiceMgr;
    // The base's management functions (Class/mgr_functions.h).
    friend MgrFunction MfGetFuncList;
    friend MgrFunction MfGetMsgsInQ;
    // Tests' view of the state (tests/support/test_service.h).
    friend class CMessageServiceImplTestAccess;

    // Reads AppInfo of the common configuration into the application name
    // and tag; false when AppInfo or one of its attributes is missing.
    bool ReadIdentity();
    // Settles the worker count from the preset or `settings.threadNum` and
    // makes the pool (none for 0 workers); false when that fails.
    bool MakePool(const tiber::PoolSettings& settings);
    // Builds the pool for m_nThreadCount workers; false (and no pool) when
    // it cannot be made.
    bool CreatePool(int32_t maxWaiting, int32_t maxDelay);
    // Ends the workers still running, if any, and waits for them without
    // limit; pushes empty entries only when no stop has pushed them.
    void StopWorkersForDestruction();
    // One empty entry into each queue, in index order, to wake its worker.
    void PushEmptyEntries();

    // The members' names are fixed by the host contract: keep them.
    IMessageService* m_lpFather = nullptr;
    IMessageService* m_lpChild = nullptr;
    std::unique_ptr<CMessageServiceThread[]> m_lpThreads;
    int32_t m_nThreadCount = 0;
    std::unique_ptr<TIBER2::THREAD_HANDLE[]> m_lpThreadHandles;
    std::unique_ptr<IMsgQueue*[]> m_lpQueues;
    std::unique_ptr<CMessageServiceIoC> m_lpIoC;
    std::unique_ptr<CMessageServiceMgr> m_lpMgr;
    IConfigObject* m_lpConfig = nullptr;
    IConfigObject* m_lpCoPub = nullptr;
    const char* m_lpServiceId = nullptr;
    void* m_lpConfigSvr = nullptr;
    IMsgFactory* m_lpMsgFactory = nullptr;
    void* m_lpLogSvr = nullptr;
    void* m_lpPackSvr = nullptr;
    void* m_lpSecuritySvr = nullptr;
    std::atomic<int32_t> m_bStop{0};
    char m_szAppName[tiber::kAppNameSize] = {};
    char m_szAppTag[tiber::kAppTagSize] = {};
    char m_szServiceName[tiber::kServiceNameSize] = {};
    std::unique_ptr<CStatusControl> m_lpStatus;
    int32_t m_nFuncCount = 0;
    TIBER2::CThreadMutex m_mutex;
    int32_t m_nQueueIndex TIBER_GUARDED_BY(m_mutex) = 0;
    std::map<uint32_t, FuncEntry> m_funcMap;
    bool m_bInitialised = false;
    // Every started worker has ended: a stop's wait or the destruction's
    // saw them all end. Written on the driving thread only.
    bool m_bWorkersEnded = false;
};

#endif
