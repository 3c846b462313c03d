#include "chg_errinfo/chg_errinfo.h"

#include <cstring>
#include <utility>

#include "Class/diagnostics.h"
#include "Class/number.h"
#include "Class/text_field.h"

namespace {

constexpr int32_t kTagDestination = 100;
constexpr int32_t kTagCode = 3;
constexpr int32_t kTagErrorNumber = 19;
constexpr int32_t kTagErrorText = 20;
constexpr int32_t kRewriteCode = 1;
constexpr char kIgnoredChild[] = "ospf";

// How deeply relays may nest on one thread. Pipes can be wired into a loop
// (a service as its own father and child, or two services wired into each
// other); a message that comes round this often is treated as having no
// destination instead of recursing until the stack runs out.
constexpr int kMaxRelayDepth = 64;
thread_local int t_relayDepth = 0;

void ResetPipe(PipeRecord& pipe) {
    std::memset(pipe.szFatherName, 0, sizeof pipe.szFatherName);
    std::memset(pipe.szChildName, 0, sizeof pipe.szChildName);
    pipe.lpFather = nullptr;
    pipe.lpChild = nullptr;
}

}  // namespace

int32_t MfGetTransformTable(CMessageServiceImpl* service, IMgrRequest* request, IMgrAnswer* answer);
int32_t MfAddTransformItem(CMessageServiceImpl* service, IMgrRequest* request, IMgrAnswer* answer);
int32_t MfRemoveTransformItem(CMessageServiceImpl* service, IMgrRequest* request, IMgrAnswer* answer);
int32_t MfGetMonitorInfo(CMessageServiceImpl* service, IMgrRequest* request, IMgrAnswer* answer);
int32_t MfGetAllPipes(CMessageServiceImpl* service, IMgrRequest* request, IMgrAnswer* answer);

CChgErrInfo::CChgErrInfo() {
    ResetPipe(m_pending);
    m_nPostErrCount.store(0);
    m_nNoDestCount.store(0);
    RegisterFunction(&MfGetTransformTable, "mf_GetTransformTable");
    RegisterFunction(&MfAddTransformItem, "mf_AddTransformItem");
    RegisterFunction(&MfRemoveTransformItem, "mf_RemoveTransformItem");
    RegisterFunction(&MfGetMonitorInfo, "mf_GetMonitorInfo");
    RegisterFunction(&MfGetAllPipes, "mf_GetAllPipes");
}

CChgErrInfo::~CChgErrInfo() = default;

// ---------------------------------------------------------------------------
// Initialisation and the table

int32_t CChgErrInfo::OnInit() {
    // The table is loaded once; a repeated init changes nothing.
    if (IsInitialised()) return 0;
    m_nThreadCount = -1;
    const int32_t result = CMessageServiceImpl::OnInit();
    if (result != 0) return result;
    if (m_lpConfig != nullptr) LoadTransforms(m_lpConfig->GetChild("transforms"));
    return 0;
}

void CChgErrInfo::LoadTransforms(IConfigObject* section) {
    if (section == nullptr) return;
    for (IConfigObject* child = section->FirstChild(); child != nullptr; child = child->NextSibling()) {
        const char* number = child->GetAttr("errno");
        const char* text = child->GetAttr("error_info");
        if (number == nullptr || text == nullptr) continue;
        const int32_t key = tiber::ParseInt32(number);
        m_numbers.Reserve(m_transforms.size() + 1);
        std::string& stored = m_transforms[key];
        m_numbers.Set(key, &stored);
        stored = text;
    }
}

void CChgErrInfo::SetErrorText(int32_t number, const char* text) {
    // Copy outside the lock: the exclusive side is held only for the swap-in.
    std::string copy(text != nullptr ? text : "");
    TableWriteGuard guard(m_tableLock);
    // Room in the index first: when either allocation fails, the table and
    // the index are left as they were.
    m_numbers.Reserve(m_transforms.size() + 1);
    std::string& stored = m_transforms[number];
    stored.swap(copy);
    m_numbers.Set(number, &stored);
}

void CChgErrInfo::EraseErrorText(int32_t number) {
    std::string removed;
    {
        TableWriteGuard guard(m_tableLock);
        auto it = m_transforms.find(number);
        if (it == m_transforms.end()) return;
        m_numbers.Erase(number);
        removed.swap(it->second);
        m_transforms.erase(it);
    }
    // `removed` frees its text here, outside the lock.
}

// ---------------------------------------------------------------------------
// Pipes

int32_t CChgErrInfo::SetChild(IMessageService* child) {
    if (child == nullptr) return 0;
    const char* name = child->GetServiceName();
    if (name != nullptr && std::strcmp(name, kIgnoredChild) == 0) return 0;
    tiber::CopyTextField(m_pending.szChildName, sizeof m_pending.szChildName, name);
    m_pending.lpChild = child;
    return 0;
}

int32_t CChgErrInfo::SetFather(IMessageService* father) {
    if (father == nullptr || m_pending.lpChild == nullptr) return 0;
    tiber::CopyTextField(m_pending.szFatherName, sizeof m_pending.szFatherName, father->GetServiceName());
    m_pending.lpFather = father;
    try {
        TIBER2::CMutexGuard guard(m_pipeMutex);
        m_pipes.push_back(m_pending);
        try {
            m_index.Add(father, m_pending.lpChild, m_pending.szChildName);
        } catch (...) {
            m_pipes.pop_back();
            throw;
        }
    } catch (...) {
        // Out of memory: the pipe is not formed, and the child stays pending.
        return 0;
    }
    ResetPipe(m_pending);
    return 0;
}

int32_t CChgErrInfo::JoinNeighbours() {
    // Take the list out first: a neighbour may call back into this service.
    std::vector<PipeRecord> pipes;
    {
        TIBER2::CMutexGuard guard(m_pipeMutex);
        pipes.swap(m_pipes);
        m_index.Clear();
    }
    IMessageService* self = this;
    for (const PipeRecord& pipe : pipes) {
        if (pipe.lpChild == self || pipe.lpFather == self) {
            pipe.lpFather->SetChild(nullptr);
            pipe.lpChild->SetFather(nullptr);
        } else {
            pipe.lpFather->SetChild(pipe.lpChild);
            pipe.lpChild->SetFather(pipe.lpFather);
        }
    }
    return 0;
}

// ---------------------------------------------------------------------------
// The relay

int32_t CChgErrInfo::OnMessage(IEsbMessage* message, IMessageService* lpFromService, int32_t) {
    // A direct call: the class is final. The relay's body is in PostMsg, the
    // host's entry point, so that the host's call reaches it without a hop.
    return CChgErrInfo::PostMsg(message, lpFromService);
}

void CChgErrInfo::Count(std::atomic<int32_t>& counter) {
    TIBER2::CMutexGuard guard(m_counterMutex);
    const uint32_t next = static_cast<uint32_t>(counter.load(std::memory_order_relaxed)) + 1u;
    counter.store(static_cast<int32_t>(next), std::memory_order_relaxed);
}

int32_t CChgErrInfo::PostMsg(IEsbMessage* message, IMessageService* lpFromService) {
    if (lpFromService == nullptr) tiber::ReportBrokenPrecondition(tiber::diag::kNoSender);
    if (message == nullptr) return 0;

    // The host's text is read only by the look-up, before any other call
    // into the message, so it needs no copy.
    IEsbItem* destItem = message->GetItem(kTagDestination);
    const char* destination = destItem != nullptr ? destItem->GetString(2) : nullptr;
    IMessageService* target = lpFromService != nullptr ? m_index.Find(lpFromService, destination) : nullptr;
    int& depth = t_relayDepth;  // relays under way on this thread
    if (target == nullptr || depth >= kMaxRelayDepth) {
        Count(m_nNoDestCount);
        message->Release();
        return 0;
    }

    IEsbItem* code = message->GetItem(kTagCode);
    if (code != nullptr && code->GetInt(0) == kRewriteCode && message->IsExist(kTagErrorNumber) != 0) {
        IEsbItem* numberItem = message->GetItem(kTagErrorNumber);
        IEsbItem* textItem = message->GetItem(kTagErrorText);
        if (numberItem != nullptr && textItem != nullptr) {
            LookupErrorText(numberItem->GetInt(0), [textItem](const char* text) { textItem->SetString(text, 0); });
        }
    }

    ++depth;
    const int32_t posted = target->PostMsg(message, this);
    --depth;
    if (posted != 0) {
        Count(m_nPostErrCount);
        message->Release();
    }
    return 0;
}
