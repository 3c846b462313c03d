#include "chg_errinfo/chg_errinfo.h"

#include <cstdio>
#include <cstring>
#include <utility>

#include "Class/diagnostics.h"
#include "Class/number.h"
#include "Class/text_field.h"
#include "Class/transform_rule.h"
#include "chg_errinfo/chg_errinfo_mgr.h"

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
// The depth is kept in the thread's block of the platform layer, which the
// relay reaches once and also hands to the lock.
constexpr int kMaxRelayDepth = 64;

void ResetPipe(PipeRecord& pipe) {
    std::memset(pipe.szFatherName, 0, sizeof pipe.szFatherName);
    std::memset(pipe.szChildName, 0, sizeof pipe.szChildName);
    pipe.lpFather = nullptr;
    pipe.lpChild = nullptr;
}

}  // namespace

CChgErrInfo::CChgErrInfo() {
    ResetPipe(m_pending);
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
    RunWithoutPool();
    const int32_t result = InitialiseBase();
    if (result != 0) return result;
    if (Config() != nullptr) {
        try {
            LoadTransforms(tiber::TransformsSection(Config()));
        } catch (...) {
            // Out of memory: no partial table is kept, and the service stays
            // uninitialised, so that a later init loads the table again.
            ClearTableBeforeTraffic();
            return 1;
        }
    }
    MarkInitialised();
    return 0;
}

void CChgErrInfo::LoadTransforms(IConfigObject* section) {
    tiber::ForEachTransformEntry(
        section,
        [this](IConfigObject*, int32_t key, const tiber::TransformEntry& entry) { StoreBeforeTraffic(key, entry.text); },
        [](IConfigObject*, const tiber::TransformEntry&) {});
}

// No lock in these two: OnInit runs before any traffic, which the analysis
// cannot know.
void CChgErrInfo::StoreBeforeTraffic(int32_t number, const char* text) TIBER_NO_THREAD_SAFETY_ANALYSIS {
    m_numbers.Reserve(m_transforms.size() + 1);
    std::string& stored = m_transforms[number];
    m_numbers.Set(number, &stored);
    stored = text;
}

void CChgErrInfo::ClearTableBeforeTraffic() TIBER_NO_THREAD_SAFETY_ANALYSIS {
    TransformTable().swap(m_transforms);
    NumberIndex().Swap(m_numbers);
}

// Only changes write the table and the index, and they hold m_changeMutex:
// so a change reads both without the table lock while relays read too. The
// analysis cannot express "written under both locks, read under either".
bool CChgErrInfo::GrowIndexForOneMore(NumberIndex& grown) const TIBER_NO_THREAD_SAFETY_ANALYSIS {
    if (m_numbers.HasRoomFor(m_transforms.size() + 1)) return false;
    grown = m_numbers.WithRoomFor(m_transforms.size() + 1);
    return true;
}

bool CChgErrInfo::MayChange(const char* what) {
    if (!TableReadHeld(m_tableLock)) return true;
    std::fprintf(stderr, "%s: %s called back from within a relay of this service on the same thread; nothing changed\n",
                 GetServiceName(), what);
    return false;
}

// Everything that allocates or frees happens outside the write side: the new
// entry's node, a grown number index, and the old text or node afterwards.
// The write side covers a map insertion of a ready node (or a swap of two
// texts) and the index update, so relays wait for microseconds at most.
bool CChgErrInfo::SetErrorText(int32_t number, const char* text) {
    if (!MayChange("a change of the transform table")) return false;
    TransformTable spare;
    spare.emplace(number, text != nullptr ? text : "");
    TransformTable::node_type node = spare.extract(spare.begin());
    TIBER2::CMutexGuard change(m_changeMutex);
    NumberIndex grown;
    const bool grow = GrowIndexForOneMore(grown);
    {
        TableWriteGuard guard(m_tableLock);
        if (grow) m_numbers.Swap(grown);
        auto it = m_transforms.find(number);
        if (it != m_transforms.end()) {
            it->second.swap(node.mapped());
        } else {
            auto inserted = m_transforms.insert(std::move(node));
            m_numbers.Set(number, &inserted.position->second);
        }
    }
    // The old text (in `node`) and the old index (in `grown`) go here.
    return true;
}

bool CChgErrInfo::EraseErrorText(int32_t number) {
    if (!MayChange("a change of the transform table")) return false;
    TransformTable::node_type removed;
    TIBER2::CMutexGuard change(m_changeMutex);
    {
        TableWriteGuard guard(m_tableLock);
        auto it = m_transforms.find(number);
        if (it == m_transforms.end()) return true;
        m_numbers.Erase(number);
        removed = m_transforms.extract(it);
    }
    // `removed` frees its node here, outside the lock.
    return true;
}

// ---------------------------------------------------------------------------
// Pipes

int32_t CChgErrInfo::SetChild(IMessageService* child) {
    if (child == nullptr) return 0;
    const char* name = child->GetServiceName();
    if (name != nullptr && std::strcmp(name, kIgnoredChild) == 0) return 0;
    TIBER2::CMutexGuard guard(m_pipeMutex);
    tiber::CopyTextField(m_pending.szChildName, sizeof m_pending.szChildName, name);
    m_pending.lpChild = child;
    return 0;
}

int32_t CChgErrInfo::SetFather(IMessageService* father) {
    if (father == nullptr) return 0;
    if (!MayChange("SetFather")) return 0;
    {
        TIBER2::CMutexGuard guard(m_pipeMutex);
        if (m_pending.lpChild == nullptr) return 0;
    }
    // The host's call is made without the mutex: it may call back.
    const char* name = father->GetServiceName();
    try {
        TIBER2::CMutexGuard guard(m_pipeMutex);
        if (m_pending.lpChild == nullptr) return 0;
        PipeRecord pipe = m_pending;
        tiber::CopyTextField(pipe.szFatherName, sizeof pipe.szFatherName, name);
        pipe.lpFather = father;
        m_pipes.push_back(pipe);
        try {
            TableWriteGuard write(m_tableLock);
            m_index.Add(father, pipe.lpChild, pipe.szChildName);
        } catch (...) {
            m_pipes.pop_back();
            throw;
        }
        ResetPipe(m_pending);
    } catch (...) {
        // Out of memory: the pipe is not formed, and the child stays pending.
    }
    return 0;
}

int32_t CChgErrInfo::JoinNeighbours() {
    if (!MayChange("JoinNeighbours")) return 0;
    // Take the list out first: a neighbour may call back into this service.
    std::vector<PipeRecord> pipes;
    PipeIndex index;
    {
        TIBER2::CMutexGuard guard(m_pipeMutex);
        pipes.swap(m_pipes);
        TableWriteGuard write(m_tableLock);
        m_index.Swap(index);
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


int32_t CChgErrInfo::PostMsg(IEsbMessage* message, IMessageService* lpFromService) {
    if (lpFromService == nullptr) tiber::ReportBrokenPrecondition(tiber::diag::kNoSender);
    if (message == nullptr) return 0;

    // The host's text is read only by the route's look-up, before any other
    // call into the message, so it needs no copy.
    IEsbItem* destItem = message->GetItem(kTagDestination);
    const char* destination = destItem != nullptr ? destItem->GetString(2) : nullptr;
    TIBER2::ThreadBlock& thread = TIBER2::ThisThreadBlock();
    int32_t& depth = thread.nesting;  // relays under way on this thread
    IMessageService* target = nullptr;
    {
        // One read side for the route and the rewrite; wiring and changes
        // wait for it. It is recorded only from the first host call made
        // under it, since such a call may reach this service again.
        TableReadSection section(m_tableLock, thread);
        if (lpFromService != nullptr && depth < kMaxRelayDepth) target = m_index.Find(lpFromService, destination);
        if (target != nullptr) {
            TableReadRecord record(m_tableLock, thread);
            IEsbItem* code = message->GetItem(kTagCode);
            if (code != nullptr && code->GetInt(0) == kRewriteCode && message->IsExist(kTagErrorNumber) != 0) {
                IEsbItem* numberItem = message->GetItem(kTagErrorNumber);
                const std::string* text = numberItem != nullptr ? m_numbers.Find(numberItem->GetInt(0)) : nullptr;
                // Item 20 only when it is written: a host's GetItem may
                // create the item it is asked for.
                IEsbItem* textItem = text != nullptr ? message->GetItem(kTagErrorText) : nullptr;
                if (textItem != nullptr) textItem->SetString(text->c_str(), 0);
            }
        }
    }
    if (target == nullptr) {
        Count(thread, &CounterShard::noDest);
        message->Release();
        return 0;
    }

    ++depth;
    const int32_t posted = target->PostMsg(message, this);
    --depth;
    if (posted != 0) {
        Count(thread, &CounterShard::postErr);
        message->Release();
    }
    return 0;
}
