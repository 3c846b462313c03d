#include "Class/service_impl.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>

#include "Class/diagnostics.h"
#include "Class/mgr_functions.h"
#include "Class/text_field.h"
#include "rules/identity.h"
#include "rules/mgr_fields.h"
#include "rules/number.h"
#include "rules/worker_count.h"

namespace {

// Exact, case-sensitive comparison; a null text matches nothing.
bool SameId(const char* a, const char* b) {
    return a != nullptr && b != nullptr && std::strcmp(a, b) == 0;
}

// The result tells whether an object was handed out, so a null `out` gives 0 even for a known id.
// An unknown id still overwrites *out with null.
int32_t Answer(void** out, void* object) {
    if (out == nullptr) return 0;
    *out = object;
    return object != nullptr ? 1 : 0;
}

// A queue setting of the "args" section: its number, a negative one read
// as 0; 0 when absent.
int32_t NonNegativeSetting(IConfigObject* args, const char* name) {
    const char* text = args->GetAttr(name);
    if (text == nullptr) return 0;
    const int32_t value = tiber::ParseInt32(text);
    return value < 0 ? 0 : value;
}

// The pool's settings from the module's "args" section (absent: all 0).
// "thread_num" is read only while no count is preset, and before the others.
tiber::PoolSettings ReadPoolSettings(IConfigObject* config, bool countPreset) {
    tiber::PoolSettings settings;
    IConfigObject* args = config != nullptr ? config->GetChild("args") : nullptr;
    if (args == nullptr) return settings;
    if (!countPreset) settings.threadNum = args->GetAttr("thread_num");
    settings.maxWaiting = NonNegativeSetting(args, "max_waiting_messages");
    settings.maxDelay = NonNegativeSetting(args, "max_delay_times");
    return settings;
}

constexpr int32_t kPopTimeoutMs = 40;
// Only OnStop waits with this limit; the wait before destruction has none.
constexpr long kStopWaitMs = 5000;

// The length of a format without its `strings` conversions "%s".
template <std::size_t N>
constexpr int OwnCharacters(const char (&)[N], int strings) {
    // N counts the terminator and each "%s" takes two characters: "Pop From %s" has N = 12, so 11
    // - 2 leaves 9.
    return static_cast<int>(N - 1) - 2 * strings;
}

// The traces of a message that goes through the pool. Their buffers hold
// the format's own characters, the longest service name and application
// tag, and the terminator, so that a trace is never cut.
constexpr char kPushTrace[] = "Push To %s at:%s";
// The format contributes 12 characters of its own. The tag's size includes a terminator, hence the
// - 1; the final + 1 is the trace's own.
constexpr int kPushTraceSize =
    OwnCharacters(kPushTrace, 2) + tiber::kMaxServiceNameLength + (tiber::kAppTagSize - 1) + 1;
constexpr char kPopTrace[] = "Pop From %s";
constexpr int kPopTraceSize = OwnCharacters(kPopTrace, 1) + tiber::kMaxServiceNameLength + 1;

}  // namespace

// ---------------------------------------------------------------------------
// Construction and destruction

CMessageServiceImpl::CMessageServiceImpl() {
    m_lpIoC.reset(new CMessageServiceIoC(this));
    m_lpMgr.reset(new CMessageServiceMgr(this));
    m_nFuncCount = 0;
    m_lpStatus.reset(new CStatusControl());
    m_lpStatus->m_nStatus = 0;
    for (const FunctionRow& row : kBaseFunctions) RegisterFunction(row.handler, row.id.name);
    m_nQueueIndex = 0;
}

// The derived part is already gone here and virtual calls reach the base versions, so a derived
// service relies on Release to stop its workers in time.
CMessageServiceImpl::~CMessageServiceImpl() {
    // No worker may outlive the queues it pops from.
    StopWorkersForDestruction();
    if (m_lpQueues) {
        for (int32_t i = 0; i < m_nThreadCount; ++i) {
            // Queues belong to the factory that made them and go back to it, so the factory must
            // still be alive when the service is destroyed.
            if (m_lpMsgFactory != nullptr && m_lpQueues[i] != nullptr) m_lpMsgFactory->DestroyQueue(m_lpQueues[i]);
        }
        m_lpQueues.reset();
    }
    m_lpThreads.reset();
    m_lpThreadHandles.reset();
    m_lpIoC.reset();
    m_lpMgr.reset();
    m_funcMap.clear();
}

int32_t CMessageServiceImpl::Release() noexcept {
    // Stop the workers while the derived part is still alive: a worker may be
    // inside the derived OnMessage.
    StopWorkersForDestruction();
    // AddRef counts nothing, so the first Release is also the last and the caller's pointer is
    // dead afterwards.
    delete this;
    return 1;
}

// Runs once, whichever of Release and the destructor comes first: after it
// (or after a stop whose wait saw every worker end) there is nothing left
// to stop. A stop that ran already pushed each queue its empty entry and set
// the flag that every worker reads before it pops, so only the wait is left.
void CMessageServiceImpl::StopWorkersForDestruction() {
    if (m_bWorkersEnded || !m_lpThreads || !m_lpThreadHandles) return;
    bool anyStarted = false;
    for (int32_t i = 0; i < m_nThreadCount; ++i) anyStarted = anyStarted || m_lpThreadHandles[i] != nullptr;
    if (anyStarted) {
        if (m_bStop.exchange(1) == 0) PushEmptyEntries();
        TIBER2::WaitForThreads(m_lpThreadHandles.get(), static_cast<size_t>(m_nThreadCount), -1);
    }
    m_bWorkersEnded = true;
}

void CMessageServiceImpl::PushEmptyEntries() {
    if (!m_lpQueues) return;
    for (int32_t i = 0; i < m_nThreadCount; ++i) {
        if (m_lpQueues[i] != nullptr) m_lpQueues[i]->Push(nullptr, nullptr);
    }
}

// ---------------------------------------------------------------------------
// The service object

int32_t CMessageServiceImpl::QueryInterface(const char* id, void** out) noexcept {
    // The service id may not be set yet; SameId then matches nothing and the fixed ids still work.
    if (SameId(id, tiber::kIdMessageService) || SameId(id, m_lpServiceId)) return Answer(out, this);
    if (SameId(id, tiber::kIdIoC)) return Answer(out, m_lpIoC.get());
    if (SameId(id, tiber::kIdManager)) return Answer(out, m_lpMgr.get());
    return Answer(out, nullptr);
}

int32_t CMessageServiceImpl::SetFather(IMessageService* service) noexcept {
    m_lpFather = service;
    return 0;
}

int32_t CMessageServiceImpl::SetChild(IMessageService* service) noexcept {
    m_lpChild = service;
    return 0;
}

// Takes this service out of its chain: in A - this - B, A gets B as its child and B gets A as its
// father. At an end of the chain the remaining neighbour gets null. This object's own links stay
// as they were.
int32_t CMessageServiceImpl::JoinNeighbours() noexcept {
    IMessageService* father = m_lpFather;
    IMessageService* child = m_lpChild;
    if (father != nullptr) father->SetChild(child);
    if (child != nullptr) child->SetFather(father);
    return 0;
}

void CMessageServiceImpl::SetServiceName(const char* name) noexcept {
    if (name == nullptr) return;
    tiber::CopyTextField(m_szServiceName, sizeof m_szServiceName, name);
}

int32_t CMessageServiceImpl::OnDependService(const char*, void*) {
    return 0;
}

int32_t CMessageServiceImpl::OnMessage(IEsbMessage*, IMessageService*, int32_t) {
    return 0;
}

// A message travels away from its sender: one from the father goes to the child, and the reverse.
// Without a sender the child is preferred over the father. A sender that is neither neighbour
// finds no target, nor does the only neighbour of a service at the end of a chain.
int32_t CMessageServiceImpl::ForwardMsg(IEsbMessage* message, IMessageService* sender) {
    IMessageService* target = nullptr;
    if (sender == nullptr) {
        target = m_lpChild != nullptr ? m_lpChild : m_lpFather;
    } else if (sender == m_lpFather) {
        target = m_lpChild;
    } else if (sender == m_lpChild) {
        target = m_lpFather;
    }
    if (target == nullptr) return 1;
    // Passing this service as the sender lets the next one apply the same rule and keep the
    // direction.
    return target->PostMsg(message, this);
}

// ---------------------------------------------------------------------------
// The facets

int32_t CMessageServiceIoC::QueryInterface(const char* id, void** out) noexcept {
    // From a facet the way back to the service is its own service id; the general message service
    // id is not compared here.
    if (SameId(id, m_lpService->GetServiceId())) return Answer(out, static_cast<IMessageService*>(m_lpService));
    if (SameId(id, tiber::kIdIoC)) return Answer(out, static_cast<IIoC*>(this));
    return Answer(out, nullptr);
}

int32_t CMessageServiceIoC::SetConfigObject(const char* kind, IConfigObject* node) noexcept {
    // Null leaves an earlier node in place. The answer is 1 for an unknown kind too, so it does
    // not tell the host whether the node was kept.
    if (node == nullptr) return 1;
    if (SameId(kind, tiber::kConfigPlugin)) {
        node->AddRef();
        m_lpService->m_lpConfig = node;
    } else if (SameId(kind, tiber::kConfigPub)) {
        node->AddRef();
        m_lpService->m_lpCoPub = node;
    }
    return 1;
}

int32_t CMessageServiceIoC::SetDependService(const char* id, void* service) noexcept {
    if (id == nullptr) return 1;
    CMessageServiceImpl& s = *m_lpService;
    if (SameId(id, tiber::kDepConfig)) {
        s.m_lpConfigSvr = service;
    } else if (SameId(id, tiber::kDepMsgFactory)) {
        // The void pointer carries no type, so the host must pass exactly an IMsgFactory pointer.
        // MakePool fails until one has been set.
        s.m_lpMsgFactory = static_cast<IMsgFactory*>(service);
    } else if (SameId(id, tiber::kDepLog)) {
        s.m_lpLogSvr = service;
    } else if (SameId(id, tiber::kDepPack)) {
        s.m_lpPackSvr = service;
    } else if (SameId(id, tiber::kDepSecurity)) {
        s.m_lpSecuritySvr = service;
    } else {
        // This function is noexcept, so an exception leaving the override would terminate the
        // process. The try blocks in ProcessRequest and Control are there for the same reason.
        try {
            s.OnDependService(id, service);
        } catch (...) {
            // A derived service's failure to take a dependency is its own.
        }
    }
    return 1;
}

int32_t CMessageServiceMgr::QueryInterface(const char* id, void** out) noexcept {
    if (SameId(id, m_lpService->GetServiceId())) return Answer(out, static_cast<IMessageService*>(m_lpService));
    if (SameId(id, tiber::kIdManager)) return Answer(out, static_cast<IManager*>(this));
    return Answer(out, nullptr);
}

int32_t CMessageServiceMgr::ProcessRequest(IMgrRequest* request, IMgrAnswer* answer) noexcept {
    try {
        return m_lpService->OnManagerRequest(request, answer);
    } catch (...) {
        // A derived service's own dispatch that threw: it could not run.
        return tiber::kNotRun;
    }
}

int32_t CMessageServiceMgr::ManagerHook(void*) noexcept {
    return 1;
}

int32_t CMessageServiceMgr::Control(int32_t code, int32_t, int32_t) noexcept {
    try {
        switch (code) {
            case tiber::kControlStart:
                m_lpService->OnStart();
                break;
            case tiber::kControlStop:
                // The result of OnStop is dropped, so a host stopping the service this way does
                // not learn whether the wait timed out.
                m_lpService->OnStop();
                break;
            case tiber::kControlHookB:
                m_lpService->OnControlHookB();
                break;
            case tiber::kControlHookA:
                m_lpService->OnControlHookA();
                break;
            default:
                break;
        }
    } catch (...) {
        // Control answers 1 whatever the operation did.
    }
    return 1;
}

// ---------------------------------------------------------------------------
// Initialisation

int32_t CMessageServiceImpl::OnInit() {
    if (m_bInitialised) return 0;
    const int32_t result = InitialiseBase();
    if (result == 0) m_bInitialised = true;
    return result;
}

// The steps: the common configuration must be there; the identity is read
// from it; the pool's settings from the module's "args"; then the pool is
// sized and made.
int32_t CMessageServiceImpl::InitialiseBase() {
    if (m_lpCoPub == nullptr) tiber::ReportBrokenPrecondition(tiber::diag::kNoCoPub);
    // A missing module configuration is reported but not fatal: the pool settings then keep their
    // defaults.
    if (m_lpConfig == nullptr) tiber::ReportBrokenPrecondition(tiber::diag::kNoConfig);
    // Without the common configuration the identity cannot be read.
    if (m_lpCoPub == nullptr) return 1;
    if (!ReadIdentity()) return 1;
    // A non-zero count at this point is taken as a preset, such as the -1 of RunWithoutPool, and
    // "thread_num" is not read.
    return MakePool(ReadPoolSettings(m_lpConfig, m_nThreadCount != 0)) ? 0 : 1;
}

bool CMessageServiceImpl::ReadIdentity() {
    // Cleared before anything can fail, so a failed attempt leaves no earlier tag for the traces.
    std::memset(m_szAppTag, 0, sizeof m_szAppTag);
    IConfigObject* appInfo = tiber::AppInfoSection(m_lpCoPub);
    if (appInfo == nullptr) return false;

    const tiber::Identity identity = tiber::ReadIdentity(appInfo);
    if (identity.appName == nullptr) tiber::ReportBrokenPrecondition(tiber::diag::kNoAppName);
    if (identity.appId == nullptr) tiber::ReportBrokenPrecondition(tiber::diag::kNoAppId);
    tiber::CopyTextField(m_szAppName, sizeof m_szAppName, identity.appName);
    tiber::MakeAppTag(m_szAppTag, identity);
    if (identity.svrName == nullptr) tiber::ReportBrokenPrecondition(tiber::diag::kNoSvrName);
    if (identity.svrId == nullptr) tiber::ReportBrokenPrecondition(tiber::diag::kNoSvrId);
    // The verdict waits until all four attributes have been checked, so one failed run reports
    // every missing one and not just the first.
    return identity.Complete();
}

bool CMessageServiceImpl::MakePool(const tiber::PoolSettings& settings) {
    const tiber::WorkerCount count = tiber::CountWorkers(m_nThreadCount, settings.threadNum);
    // Stored before the checks below. If the factory is missing the value stays, and a repeated
    // initialisation takes a non-zero one as the preset.
    m_nThreadCount = count.asked;

    // Tested ahead of the count, so even a service that wants no workers fails to initialise
    // without a factory.
    if (m_lpMsgFactory == nullptr) {
        tiber::ReportBrokenPrecondition(tiber::diag::kNoMsgFactory);
        return false;
    }

    if (count.refused) {
        std::fprintf(stderr, "%s: thread_num %d is more than the %d workers a pool may have\n", m_szServiceName,
                     static_cast<int>(count.asked), static_cast<int>(tiber::kMaxWorkers));
        // Back to 0, because a further attempt would otherwise take the refused number as a preset
        // and not read "thread_num" again. CreatePool resets the count on failure for the same
        // reason.
        m_nThreadCount = 0;
        return false;
    }
    m_nThreadCount = count.workers;
    if (m_nThreadCount == 0) return true;
    return CreatePool(settings.maxWaiting, settings.maxDelay);
}

bool CMessageServiceImpl::CreatePool(int32_t maxWaiting, int32_t maxDelay) {
    const int32_t count = m_nThreadCount;
    try {
        m_lpThreads.reset(new CMessageServiceThread[static_cast<size_t>(count)]);
        // The trailing () makes every handle null, which StopWorkersForDestruction reads as a
        // worker not started.
        m_lpThreadHandles.reset(new TIBER2::THREAD_HANDLE[static_cast<size_t>(count)]());
        m_lpQueues.reset(new IMsgQueue*[static_cast<size_t>(count)]());
    } catch (const std::bad_alloc&) {
        // Any of the three allocations may have failed. Dropping all of them keeps the pool whole
        // or absent, which other methods rely on when they test just one or two of the arrays.
        m_lpThreads.reset();
        m_lpThreadHandles.reset();
        m_lpQueues.reset();
        m_nThreadCount = 0;
        return false;
    }
    for (int32_t i = 0; i < count; ++i) {
        m_lpThreads[i].SetService(this);
        m_lpThreads[i].SetIndex(i);
        IMsgQueue* queue = m_lpMsgFactory->CreateQueue();
        if (queue == nullptr) {
            // A factory that cannot make a queue leaves no usable pool: hand
            // back what was made and give up.
            for (int32_t j = 0; j < i; ++j) m_lpMsgFactory->DestroyQueue(m_lpQueues[j]);
            m_lpThreads.reset();
            m_lpThreadHandles.reset();
            m_lpQueues.reset();
            m_nThreadCount = 0;
            return false;
        }
        m_lpQueues[i] = queue;
        queue->SetMaxDelay(maxDelay);
        queue->SetMaxWaiting(maxWaiting);
    }
    return true;
}

// ---------------------------------------------------------------------------
// The pool

int32_t CMessageServiceImpl::PostMsg(IEsbMessage* message, IMessageService* sender) noexcept {
    // Nothing to take over, and nothing the caller could release.
    if (message == nullptr) return 0;
    if (!m_lpQueues || m_nThreadCount <= 0) return 1;
    char trace[kPushTraceSize];
    std::snprintf(trace, sizeof trace, kPushTrace, m_szServiceName, m_szAppTag);
    message->AddTrace(trace);
    int32_t queue = 0;
    if (m_nThreadCount > 1) {
        TIBER2::CMutexGuard guard(m_mutex);
        m_nQueueIndex = (m_nQueueIndex + 1) % m_nThreadCount;
        queue = m_nQueueIndex;
    }
    return m_lpQueues[queue]->Push(message, sender);
}

// Each worker pops only from its own queue, so messages in one queue are handled one after another
// while different queues run in parallel.
int32_t CMessageServiceImpl::ThreadFunc(int32_t index) {
    if (index < 0 || index >= m_nThreadCount || !m_lpQueues) return 1;
    IMsgQueue* queue = m_lpQueues[index];
    // The flag is read before each pop, so a message being handled is finished, but those still
    // queued when it rises are not taken by this loop.
    while (m_bStop.load() == 0) {
        IMessageService* sender = nullptr;
        IEsbMessage* message = queue->Pop(kPopTimeoutMs, &sender);
        // The empty entry pushed at a stop lands here as well, and going round again is what makes
        // the worker see the flag.
        if (message == nullptr) continue;
        char trace[kPopTraceSize];
        std::snprintf(trace, sizeof trace, kPopTrace, m_szServiceName);
        message->AddTrace(trace);
        try {
            // The result is ignored, so an override must deal with its own failures.
            OnMessage(message, sender, index);
        } catch (...) {
            // The worker goes on; the message was OnMessage's to handle.
        }
    }
    std::printf("%s CMessageServiceImpl::ThreadFunc end\n", m_szServiceName);
    std::fflush(stdout);
    return 0;
}

int CMessageServiceThread::Run() {
    return m_lpService != nullptr ? m_lpService->ThreadFunc(m_nIndex) : 1;
}

void CMessageServiceImpl::OnStart() {
    // A pool runs once: after OnStop nothing starts, whether or not it ran.
    if (!m_lpThreads || m_bStop.load() != 0) return;
    for (int32_t i = 0; i < m_nThreadCount; ++i) {
        m_lpThreads[i].Start();
        // Read only after Start; both stop paths wait on the handles collected here.
        m_lpThreadHandles[i] = m_lpThreads[i].GetId();
    }
}

int32_t CMessageServiceImpl::OnStop() {
    m_bStop.store(1);
    if (!m_lpQueues || !m_lpThreadHandles) return 0;
    PushEmptyEntries();
    const int result =
        TIBER2::WaitForThreads(m_lpThreadHandles.get(), static_cast<size_t>(m_nThreadCount), kStopWaitMs);
    if (result == 0) m_bWorkersEnded = true;
    return result;
}

// ---------------------------------------------------------------------------
// The registry

int32_t CMessageServiceImpl::RegisterFunction(MgrFunc handler, const char* name) {
    // The count is the next free number, so numbers have no gaps and no entry is overwritten.
    m_funcMap[static_cast<uint32_t>(m_nFuncCount)] = FuncEntry{handler, name};
    ++m_nFuncCount;
    return 0;
}

MgrFunc CMessageServiceImpl::FindFunction(uint32_t number) const {
    auto it = m_funcMap.find(number);
    // A function registered with a null handler looks the same to the caller as an unknown number.
    return it == m_funcMap.end() ? nullptr : it->second.handler;
}

int32_t CMessageServiceImpl::OnManagerRequest(IMgrRequest* request, IMgrAnswer* answer) {
    if (request == nullptr || answer == nullptr) return tiber::kNotRun;
    // A negative number turns into a large unsigned one, -1 into 4294967295, and so finds no
    // entry.
    MgrFunc handler = FindFunction(static_cast<uint32_t>(request->GetInt(tiber::kFunctionIdField)));
    if (handler == nullptr) return tiber::kNotRun;
    try {
        return handler(this, request, answer);
    } catch (...) {
        // Only memory exhaustion can get here; the answer may be incomplete.
        return tiber::kNotRun;
    }
}
