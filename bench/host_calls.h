// The host calls one rewriting relay makes, made directly: the destination
// name, the code, the test and reading of the error number, the writing of
// the error text, and the post to the destination. Every call is a virtual
// call through the interfaces, as from a module (see host_calls.cpp).
#ifndef BENCH_HOST_CALLS_H
#define BENCH_HOST_CALLS_H

#include "tiber/tiber.h"

namespace bench {

void HostCallsOfOneRelay(IEsbMessage* message, IMessageService* destination, IMessageService* from, const char* text);

}  // namespace bench

#endif
