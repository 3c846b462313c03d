#include "chg_errinfo/chg_errinfo.h"

#include <cstring>
#include <memory>
#include <utility>

#include "Class/diagnostics.h"
#include "Class/text_field.h"
#include "chg_errinfo/chg_errinfo_mgr.h"
#include "chg_errinfo/diag_sites.h"
#include "chg_errinfo/transform_rule.h"
#include "chg_errinfo/vocabulary.h"
#include "rules/number.h"

namespace chgerrinfo {
namespace {

constexpr char kIgnoredChild[] = "ospf";

void ResetPipe(PipeRecord& pipe) noexcept {
    std::memset(pipe.szFatherName, 0, sizeof pipe.szFatherName);
    std::memset(pipe.szChildName, 0, sizeof pipe.szChildName);
    pipe.lpFather = nullptr;
    pipe.lpChild = nullptr;
}

// Pushes a frame for its scope: a nested relay's, on its stack.
class RelayFrameScope {
public:
    RelayFrameScope(TIBER2::ThreadBlock& thread, const CChgErrInfo* service) noexcept
        : m_thread(thread), m_frame{service, static_cast<const CChgErrInfo::RelayFrame*>(thread.frames)} {
        m_thread.frames = &m_frame;
    }
    ~RelayFrameScope() { m_thread.frames = m_frame.outer; }
    RelayFrameScope(const RelayFrameScope&) = delete;
    RelayFrameScope& operator=(const RelayFrameScope&) = delete;

private:
    TIBER2::ThreadBlock& m_thread;
    const CChgErrInfo::RelayFrame m_frame;
};

}  // namespace

// How relays and writers meet
// ---------------------------
// Relays read two published, immutable-or-atomic structures: m_routes (the
// pipe index, immutable once published) and m_texts (a TextIndex whose
// slots writers change in place with atomic stores, pointing at immutable
// TextNodes). Each is reached through an atomic pointer stored with
// release and loaded with acquire, inside an epoch section (t_os/epoch.h),
// so a relay sees either the old or the new object whole.
//
// Writers (changes, wiring, the listings' copies) hold m_writer, and only
// while they touch the service's own data: every host call (a neighbour's
// name, SetChild/SetFather of neighbours, the answer's Add*) is made with
// m_writer released. So a call-back from any of them may call any
// operation of this service and nothing deadlocks; no relay ever waits for
// m_writer.
//
// What a writer replaces (a node, an index, a route table) is retired to
// m_retired and freed by a later reclamation round once no epoch section
// that could have seen it is open. Rounds run per batch, under m_writer
// (which relays never take); a section that stays open (a call-back that
// sleeps) delays the freeing of what was retired after it opened, nothing
// else. What waits is bounded by what was changed since the oldest open
// section began, plus one batch (CRetireList).
//
// Locks: m_writer, and inside it the measurement variant's table lock
// (empty in what ships). No host call is made while either is held.

CChgErrInfo::CChgErrInfo()
    : m_texts(nullptr), m_routes(nullptr), m_noTexts(TextIndex::Make(0)), m_outermostFrame{this, nullptr} {
    m_texts.store(m_noTexts.get(), std::memory_order_relaxed);
    m_routes.store(&m_noRoutes, std::memory_order_relaxed);
    {
        TIBER2::CMutexGuard guard(m_writer);
        ResetPipe(m_pending);
    }
    for (const FunctionRow& row : kModuleFunctions) RegisterFunction(row.handler, row.id.name);
}

// No relay runs any more (the host's order of use): what is published and
// retired is freed here at once.
CChgErrInfo::~CChgErrInfo() {
    TIBER2::CMutexGuard guard(m_writer);
    TextIndex* texts = m_texts.load(std::memory_order_relaxed);
    texts->ForEach([](int32_t, const TextNode* node) { delete node; });
    if (texts != m_noTexts.get()) delete texts;
    const RouteTable* routes = m_routes.load(std::memory_order_relaxed);
    if (routes != &m_noRoutes) delete routes;
}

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
            LoadTransforms(TransformsSection(Config()));
        } catch (...) {
            // Out of memory: no partial table is kept, and the service stays
            // uninitialised, so that a later init loads the table again.
            ClearTable();
            return 1;
        }
    }
    MarkInitialised();
    return 0;
}

void CChgErrInfo::LoadTransforms(IConfigObject* section) {
    ForEachTransformEntry(
        section, [this](IConfigObject*, int32_t key, const TransformEntry& entry) { SetErrorText(key, entry.text); },
        [](IConfigObject*, const TransformEntry&) {});
}

// Publishes `index` and gives back the index it replaced, which the caller
// retires (after whatever it still reads from it). The release half is what
// relays need (an index loaded with acquire is seen filled); the acquire
// half orders nothing m_writer does not, and costs the same on x86-64
// (likewise in PublishRoutes).
TextIndex* CChgErrInfo::PublishTexts(TextIndex* index) {
    return m_texts.exchange(index, std::memory_order_acq_rel);
}

void CChgErrInfo::RetireTexts(const TextIndex* index) noexcept {
    if (index != m_noTexts.get()) m_retired.Retire(index, index->Bytes());
}

void CChgErrInfo::PublishRoutes(const RouteTable* routes) {
    const RouteTable* old = m_routes.exchange(routes, std::memory_order_acq_rel);
    if (old != &m_noRoutes) m_retired.Retire(old, sizeof *old);
}

// A new index with room for `entries`, filled from the current one (a scan
// of its slots; the entry the caller is adding is not in it yet and is
// left for the caller's Put), published whole, so no relay can see a
// number it lacks. Answers the new index.
TextIndex* CChgErrInfo::RebuildTextIndex(std::size_t entries) {
    std::unique_ptr<TextIndex> index = TextIndex::Make(entries);
    m_texts.load(std::memory_order_relaxed)->ForEach([&index](int32_t number, const TextNode* node) {
        index->Put(number, node);
    });
    TextIndex* made = index.release();
    RetireTexts(PublishTexts(made));
    return made;
}

// The published index is the table: it owns the nodes, and only writers,
// under m_writer, change it.
void CChgErrInfo::SetErrorText(int32_t number, const char* text) {
    std::unique_ptr<TextNode> node = TextNode::Make(text);
    TIBER2::CMutexGuard guard(m_writer);
    TableWriteGuard baseline(m_baselineLock);
    TextIndex* texts = m_texts.load(std::memory_order_relaxed);
    const TextNode* old = texts->Find(number);
    // The empty index stands for "no table" and is never written.
    if (old == nullptr && (texts == m_noTexts.get() || texts->NeedsRoomFor(number))) {
        texts = RebuildTextIndex(m_entries + 1);
    }
    texts->Put(number, node.release());
    if (old != nullptr) {
        m_retired.Retire(old, old->Bytes());
    } else {
        ++m_entries;
    }
}

void CChgErrInfo::EraseErrorText(int32_t number) {
    TIBER2::CMutexGuard guard(m_writer);
    TableWriteGuard baseline(m_baselineLock);
    TextIndex* texts = m_texts.load(std::memory_order_relaxed);
    const TextNode* old = texts->Find(number);
    if (old == nullptr) return;
    texts->Erase(number);
    --m_entries;
    m_retired.Retire(old, old->Bytes());
}

// OnInit's undoing of a load that ran out of memory: the empty index is
// published first, then every node and the old index are retired, so a
// relay made meanwhile or afterwards finds nothing rather than a freed text.
void CChgErrInfo::ClearTable() noexcept {
    TIBER2::CMutexGuard guard(m_writer);
    TableWriteGuard baseline(m_baselineLock);
    const TextIndex* old = PublishTexts(m_noTexts.get());
    // The lambda runs here, under the mutex; the analysis does not follow
    // a guarded member into it, so it is handed the list.
    TIBER2::CRetireList* retired = &m_retired;
    old->ForEach([retired](int32_t, const TextNode* node) { retired->Retire(node, node->Bytes()); });
    RetireTexts(old);
    m_entries = 0;
}

std::size_t CChgErrInfo::RetiredBytes() {
    TIBER2::CMutexGuard guard(m_writer);
    return m_retired.PendingBytes();
}

// ---------------------------------------------------------------------------
// Pipes

int32_t CChgErrInfo::SetChild(IMessageService* child) noexcept {
    if (child == nullptr) return 0;
    const char* name = child->GetServiceName();
    if (name != nullptr && std::strcmp(name, kIgnoredChild) == 0) return 0;
    TIBER2::CMutexGuard guard(m_writer);
    tiber::CopyTextField(m_pending.szChildName, sizeof m_pending.szChildName, name);
    m_pending.lpChild = child;
    return 0;
}

// The new wiring is built whole (the index of every pipe, in list order)
// and published in one store: a relay routes by the old or the new wiring.
int32_t CChgErrInfo::SetFather(IMessageService* father) noexcept {
    if (father == nullptr) return 0;
    {
        TIBER2::CMutexGuard guard(m_writer);
        if (m_pending.lpChild == nullptr) return 0;
    }
    // The host's call is made without the mutex: it may call back.
    const char* name = father->GetServiceName();
    try {
        TIBER2::CMutexGuard guard(m_writer);
        TableWriteGuard baseline(m_baselineLock);
        if (m_pending.lpChild == nullptr) return 0;
        PipeRecord pipe = m_pending;
        tiber::CopyTextField(pipe.szFatherName, sizeof pipe.szFatherName, name);
        pipe.lpFather = father;
        auto routes = std::make_unique<RouteTable>();
        for (const PipeRecord& earlier : m_pipes)
            routes->index.Add(earlier.lpFather, earlier.lpChild, earlier.szChildName);
        routes->index.Add(father, pipe.lpChild, pipe.szChildName);
        m_pipes.push_back(pipe);
        PublishRoutes(routes.release());
        ResetPipe(m_pending);
    } catch (...) {
        // Out of memory: the pipe is not formed, and the child stays pending.
        tiber::ReportBrokenPrecondition(diag::kSetFatherNoMemory);
    }
    return 0;
}

int32_t CChgErrInfo::JoinNeighbours() noexcept {
    // Take the list out first: the neighbours are called without the mutex.
    std::vector<PipeRecord> pipes;
    {
        TIBER2::CMutexGuard guard(m_writer);
        TableWriteGuard baseline(m_baselineLock);
        pipes.swap(m_pipes);
        PublishRoutes(&m_noRoutes);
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

int32_t CChgErrInfo::OnMessage(IEsbMessage* message, IMessageService* lpFromService, int32_t) noexcept {
    // A direct call: the class is final. The relay's body is in PostMsg, the
    // host's entry point, so that the host's call reaches it without a hop.
    return CChgErrInfo::PostMsg(message, lpFromService);
}

// A loop of pipes brings a message back to the same service; a chain of
// services passes it on, each nesting its relay in the previous one's.
// Walking the frames costs a step per relay under way on this thread (at
// most kMaxNestedRelays); the outermost relay does not walk.
bool CChgErrInfo::MayRelayOnce(const TIBER2::ThreadBlock& thread) const noexcept {
    int32_t passes = 0;
    int32_t nested = 0;
    for (auto* frame = static_cast<const RelayFrame*>(thread.frames); frame != nullptr; frame = frame->outer) {
        if (++nested >= kMaxNestedRelays) return false;
        if (frame->service == this && ++passes >= kMaxPassesPerService) return false;
    }
    return true;
}

// No pipe matches a null sender; the destination item is read all the same,
// as every relay reads it first.
int32_t CChgErrInfo::RelayWithoutSender(IEsbMessage* message) noexcept {
    tiber::ReportBrokenPrecondition(diag::kNoSender);
    if (message == nullptr) return 0;
    message->GetItem(kTagDestination)->GetString(kDestinationIndex);
    // This thread may never have relayed, so it may have no record yet.
    const TIBER2::CEpochRecord* record = TIBER2::ThisThreadBlock().epochRecord;
    CountIn(record != nullptr ? record->index : 0, &CounterShard::noDest);
    message->Release();
    return 0;
}

// The host's objects are used as the host's contract gives them: GetItem
// yields an item for every tag and GetString a text, never null. The
// host's text is read only by the route's look-up, before any other call
// into the message, so it needs no copy. Called inside an epoch section:
// everything read from the published state is read in it, and the host
// calls made in it (GetItem, GetString, GetInt, IsExist, SetString) may
// call back into any operation of this service.
CHGERRINFO_ALWAYS_INLINE IMessageService* CChgErrInfo::RouteAndRewrite(IEsbMessage* message,
                                                                       IMessageService* lpFromService) noexcept {
    TableReadGuard baseline(m_baselineLock);
    // Read inside the section, so that it goes straight into the look-up
    // and is not kept across the section's opening.
    const char* destination = message->GetItem(kTagDestination)->GetString(kDestinationIndex);
    IMessageService* target = m_routes.load(std::memory_order_acquire)->index.Find(lpFromService, destination);
    if (CHGERRINFO_LIKELY(target != nullptr) &&
        CHGERRINFO_LIKELY(message->GetItem(kTagCode)->GetInt(0) == kRewriteCode) &&
        message->IsExist(kTagErrorNumber) != 0) {
        const int32_t number = message->GetItem(kTagErrorNumber)->GetInt(0);
        const TextNode* text = m_texts.load(std::memory_order_acquire)->Find(number);
        // Item 20 only when it is written: a host's GetItem may create the
        // item it is asked for.
        if (text != nullptr) message->GetItem(kTagErrorText)->SetString(text->Text(), 0);
    }
    return target;
}

// What follows the destination's PostMsg: a refused message is counted and
// released.
CHGERRINFO_ALWAYS_INLINE void CChgErrInfo::AfterPost(IEsbMessage* message, const TIBER2::ThreadBlock& thread,
                                                     int32_t posted) noexcept {
    if (CHGERRINFO_UNLIKELY(posted != 0)) {
        Count(thread, &CounterShard::postErr);
        message->Release();
    }
}

void CChgErrInfo::Unroutable(IEsbMessage* message, const TIBER2::ThreadBlock& thread) noexcept {
    Count(thread, &CounterShard::noDest);
    message->Release();
}

// Every relay but the common one: with others of this library under way on
// its thread (bounded, and with a frame of its own on the stack), or the
// first of its thread, or inside a section of the thread that a host's
// call-back left open.
int32_t CChgErrInfo::RelayNested(IEsbMessage* message, IMessageService* lpFromService,
                                 TIBER2::ThreadBlock& thread) noexcept {
    // The thread has its record (or the stand-in) for the counts below:
    // within the bound the section gives it; past it, the outer relays of
    // this library on the thread opened sections before.
    IMessageService* target = nullptr;
    if (MayRelayOnce(thread)) {
        TIBER2::CEpochSection section(thread);
        target = RouteAndRewrite(message, lpFromService);
    }
    if (target == nullptr) {
        Unroutable(message, thread);
        return 0;
    }
    int32_t posted = 0;
    {
        RelayFrameScope frame(thread, this);
        posted = target->PostMsg(message, this);
    }
    AfterPost(message, thread, posted);
    return 0;
}

// The outermost relay on a thread needs no walk of frames, and its frame is
// the service's constant one: the thread's chain is empty before and after.
int32_t CChgErrInfo::PostMsg(IEsbMessage* message, IMessageService* lpFromService) noexcept {
    if (CHGERRINFO_UNLIKELY(lpFromService == nullptr)) return RelayWithoutSender(message);
    if (CHGERRINFO_UNLIKELY(message == nullptr)) return 0;
    TIBER2::ThreadBlock& thread = TIBER2::ThisThreadBlock();
    // One test for the common case: no relay of this library under way on
    // the thread, and no section open on it. The section closes before the
    // destination's PostMsg, so a slow destination holds back no freeing.
    if (CHGERRINFO_UNLIKELY(thread.frames != nullptr) || CHGERRINFO_UNLIKELY(!TIBER2::TryEnterOutermost(thread)))
        return RelayNested(message, lpFromService, thread);
    IMessageService* target = RouteAndRewrite(message, lpFromService);
    TIBER2::LeaveOutermost(thread);
    if (CHGERRINFO_UNLIKELY(target == nullptr)) {
        Unroutable(message, thread);
        return 0;
    }
    thread.frames = &m_outermostFrame;
    const int32_t posted = target->PostMsg(message, this);
    thread.frames = nullptr;
    AfterPost(message, thread, posted);
    return 0;
}

}  // namespace chgerrinfo
