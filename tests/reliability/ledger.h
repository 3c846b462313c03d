// Ledger: who let go of each message, and how often.
//
// The host's release log (host::ReleaseLog: holders marked with Ledger::As,
// kOther for any other release, an optional inspector of each released
// message) under the readings the reliability tests use. A correct program
// releases every message exactly once, so after a run each message has one
// entry with one release.
//
// Threads: OnReleased and the readings may be called from any thread. Set
// the inspector before the first message is made.
#ifndef TESTS_RELIABILITY_LEDGER_H
#define TESTS_RELIABILITY_LEDGER_H

#include <cstddef>

#include "host/message.h"

namespace reliability {

class Ledger final : public host::ReleaseLog {
public:
    // Releases recorded, all messages together.
    std::size_t Releases() const { return count(); }
    // Distinct messages released.
    std::size_t Messages() const { return messages(); }
};

}  // namespace reliability

#endif
