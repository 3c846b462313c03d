// Ledger: who let go of each message, and how often.
//
// A host::MessageObserver that records every release by message id together
// with the holder that released it. A destination that accepts a message
// marks its own releases with a Ledger::As scope; any other release (by the
// module, by a poster that kept a refused message, by a queue handed back)
// is recorded as kOther. A correct program releases every message exactly
// once, so after a run each message has one entry with one release.
//
// An optional inspector sees each message as it is released (on the
// releasing thread, under the host's process-wide observer lock), for checks
// of the message's final contents.
//
// Threads: OnReleased and the readings may be called from any thread. Set
// the inspector before the first message is made.
#ifndef TESTS_RELIABILITY_LEDGER_H
#define TESTS_RELIABILITY_LEDGER_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "host/message.h"

namespace reliability {

class Ledger final : public host::MessageObserver {
public:
    // The holder of releases not marked with As.
    static constexpr int kOther = -1;

    struct Fate {
        int releases = 0;
        int holder = kOther;  // the holder of the last release
    };

    using Inspector = std::function<void(host::Message& message, int holder)>;

    // Marks releases made on this thread during the scope as `holder`'s.
    class As {
    public:
        explicit As(int holder) : m_saved(Current()) { Current() = holder; }
        ~As() { Current() = m_saved; }
        As(const As&) = delete;
        As& operator=(const As&) = delete;

    private:
        int m_saved;
    };

    void SetInspector(Inspector inspector) { m_inspector = std::move(inspector); }

    void OnReleased(host::Message& message) override {
        const int holder = Current();
        if (m_inspector) m_inspector(message, holder);
        std::lock_guard<std::mutex> lock(m_mutex);
        Fate& fate = m_fates[message.id()];
        ++fate.releases;
        fate.holder = holder;
        ++m_total;
    }

    // The record of message `id`; releases == 0 when it was never released.
    Fate FateOf(uint64_t id) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_fates.find(id);
        return it == m_fates.end() ? Fate{} : it->second;
    }
    // Releases recorded, all messages together.
    std::size_t Releases() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_total;
    }
    // Distinct messages released.
    std::size_t Messages() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_fates.size();
    }

private:
    static int& Current() {
        static thread_local int holder = kOther;
        return holder;
    }

    Inspector m_inspector;
    mutable std::mutex m_mutex;
    std::unordered_map<uint64_t, Fate> m_fates;
    std::size_t m_total = 0;
};

}  // namespace reliability

#endif
