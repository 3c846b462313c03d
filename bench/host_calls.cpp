// The floor of one rewriting relay: the host calls it must make, made
// directly.
//
// Pitfall: this file must not see any implementation of the interfaces
// (bench_host.h above all). Where the compiler sees a final class that
// implements them, it turns each virtual call into a compare of the vtable
// slot and the inlined body, and the floor no longer contains the calls a
// module across a library boundary has to make.
#include "bench/host_calls.h"

#include "bench/message_items.h"

namespace bench {

void HostCallsOfOneRelay(IEsbMessage* message, IMessageService* destination, IMessageService* from, const char* text) {
    const char* name = message->GetItem(kTagDestination)->GetString(kDestinationIndex);
    if (name == nullptr) return;
    if (message->GetItem(kTagCode)->GetInt(0) == kRewriteCode && message->IsExist(kTagErrorNumber) != 0) {
        if (message->GetItem(kTagErrorNumber)->GetInt(0) != 0) message->GetItem(kTagErrorText)->SetString(text, 0);
    }
    destination->PostMsg(message, from);
}

}  // namespace bench
