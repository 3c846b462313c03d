// CChgErrInfo: the error-information rewriter service.
//
// The service sits between pairs of services (pipes: a father upstream, a
// child downstream) and relays every message posted to it to the other end
// of the first matching pipe, on the posting thread. On the way, a message
// whose item 3 holds 1 and whose item 19 holds a number listed in the
// transform table gets that number's text in item 20.
//
// Thread-safety contract:
// - PostMsg/OnMessage run on any number of host threads at once. The relay
//   takes the shared side of the table lock for the lookup and the writing of
//   item 20 only, and the counter mutex for an increment only; it holds no lock
//   while a destination's PostMsg runs, so a destination may post back in.
// - The pipe index (the relay's view of the pipe list, built as pipes are
//   formed) is read by the relay without a lock: the host wires
//   (SetChild/SetFather) and unwires (JoinNeighbours) only while no traffic
//   flows. Wiring, unwiring and the pipe listing share m_pipeMutex, so a
//   listing never reads a list that is being changed.
// - Management functions may run on any thread, alongside relays.
// - LoadTransforms takes no lock: OnInit runs before any traffic.
#ifndef CHG_ERRINFO_CHG_ERRINFO_H
#define CHG_ERRINFO_CHG_ERRINFO_H

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>
#if defined(CHGERRINFO_TABLE_UNDER_SHARED_MUTEX)
#include <shared_mutex>
#endif

#include "Class/service_impl.h"
#include "chg_errinfo/number_index.h"
#include "chg_errinfo/pipe_index.h"

namespace chgerrinfo {
// The module's name and every service's identifier.
constexpr const char kModuleName[] = "chgerrinfo";
constexpr int32_t kModuleVersion = 20141028;
}  // namespace chgerrinfo

// Replacement error texts by error number, ascending.
using TransformTable = std::map<int32_t, std::string>;

// The table's lock. CHGERRINFO_TABLE_UNDER_SHARED_MUTEX builds a variant
// for measurements only, with std::shared_mutex as the baseline the
// benchmarks compare against; what ships uses TIBER2::CReadWriteLock.
#if defined(CHGERRINFO_TABLE_UNDER_SHARED_MUTEX)
using TableLock = std::shared_mutex;
using TableReadGuard = std::shared_lock<std::shared_mutex>;
using TableWriteGuard = std::unique_lock<std::shared_mutex>;
#else
using TableLock = TIBER2::CReadWriteLock;
using TableReadGuard = TIBER2::CReadGuard;
using TableWriteGuard = TIBER2::CWriteGuard;
#endif

// One father/child pair. Names are copied when the pipe is formed (at most
// 261 bytes, zero-filled field); pointers are not owned.
struct PipeRecord {
    char szFatherName[kServiceNameSize];
    IMessageService* lpFather;
    char szChildName[kServiceNameSize];
    IMessageService* lpChild;
};

class CChgErrInfo final : public CMessageServiceImpl {
public:
    CChgErrInfo();
    ~CChgErrInfo() override;

    // The relay: sends `message` on to the other end of the first matching
    // pipe, or counts and releases it, on the posting thread. Returns 0.
    int32_t PostMsg(IEsbMessage* message, IMessageService* sender) override;
    int32_t SetFather(IMessageService* father) override;
    int32_t SetChild(IMessageService* child) override;
    int32_t JoinNeighbours() override;
    int32_t OnInit() override;
    int32_t OnMessage(IEsbMessage* message, IMessageService* lpFromService, int32_t workerIndex) override;

    // The table. The texts handed to `use`/`visit` are valid only during
    // that call; the callbacks run under the shared side of the table lock
    // and must not set or erase entries.
    template <typename Use>
    bool LookupErrorText(int32_t number, Use&& use);
    template <typename Visit>
    void ListErrorTexts(Visit&& visit);
    void SetErrorText(int32_t number, const char* text);
    void EraseErrorText(int32_t number);
    void LoadTransforms(IConfigObject* section);

    // Counter readings, each atomic on its own.
    int32_t PostErrCount() const { return m_nPostErrCount.load(std::memory_order_relaxed); }
    int32_t NoDestCount() const { return m_nNoDestCount.load(std::memory_order_relaxed); }

    // Calls visit(index, fatherName, childName) for each pipe in list order,
    // under the pipe mutex.
    template <typename Visit>
    void ListPipes(Visit&& visit);

private:
    // Adds 1 under the counter mutex; wraps from INT32_MAX to INT32_MIN.
    void Count(std::atomic<int32_t>& counter);

    TableLock m_tableLock;
    TransformTable m_transforms;
    NumberIndex m_numbers;  // m_transforms by number, kept with it
    std::vector<PipeRecord> m_pipes;
    PipeIndex m_index;
    PipeRecord m_pending;
    TIBER2::CThreadMutex m_pipeMutex;
    TIBER2::CThreadMutex m_counterMutex;
    std::atomic<int32_t> m_nPostErrCount{0};
    std::atomic<int32_t> m_nNoDestCount{0};
};

template <typename Use>
bool CChgErrInfo::LookupErrorText(int32_t number, Use&& use) {
    TableReadGuard guard(m_tableLock);
    const std::string* text = m_numbers.Find(number);
    if (text == nullptr) return false;
    use(text->c_str());
    return true;
}

template <typename Visit>
void CChgErrInfo::ListErrorTexts(Visit&& visit) {
    TableReadGuard guard(m_tableLock);
    for (const auto& entry : m_transforms) visit(entry.first, entry.second.c_str());
}

template <typename Visit>
void CChgErrInfo::ListPipes(Visit&& visit) {
    TIBER2::CMutexGuard guard(m_pipeMutex);
    const size_t count = m_pipes.size();
    for (size_t i = 0; i < count; ++i) visit(static_cast<int32_t>(i), m_pipes[i].szFatherName, m_pipes[i].szChildName);
}

#endif
