// Runs one path of the relay, or the lock's read side, a given number of
// times, for counting instructions under callgrind (see callgrind_relay.sh):
// the difference between a run of N and one of 2N is the cost of N, with
// loading, set-up and take-down cancelled out.
//
//   relay_driver MODE COUNT
//
// MODE: rewrite, passthrough, child_to_father, nodest (the module relaying
// one reused message), floor (the host calls of one relay, made directly),
// read_side (an empty section under CReadGuard), loop (the same loop with
// no lock, to subtract).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "bench_host.h"
#include "relay_rig.h"
#include "t_os/t_os.h"

namespace {

volatile long g_sink = 0;

// Out of line, as in the relay, so that finding the thread's counter is
// paid on every call and not hoisted out of the loop.
#if defined(__GNUC__)
__attribute__((noinline))
#endif
void ReadSection(TIBER2::CReadWriteLock& lock) {
    TIBER2::CReadGuard guard(lock);
    g_sink = g_sink + 1;
}

#if defined(__GNUC__)
__attribute__((noinline))
#endif
void PlainSection(TIBER2::CReadWriteLock&) { g_sink = g_sink + 1; }

int Usage() {
    std::fprintf(stderr, "usage: relay_driver rewrite|passthrough|child_to_father|nodest|floor|read_side|loop COUNT\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return Usage();
    const std::string mode = argv[1];
    const long count = std::strtol(argv[2], nullptr, 10);
    if (count < 0) return Usage();

    if (mode == "read_side" || mode == "loop") {
        static TIBER2::CReadWriteLock lock;
        const bool locked = mode == "read_side";
        void (*section)(TIBER2::CReadWriteLock&) = locked ? &ReadSection : &PlainSection;
        for (long i = 0; i < count; ++i) section(lock);
        return 0;
    }

    bench::RelayRig rig(16, 1);
    const auto owned = std::make_unique<bench::BenchMessage>();  // on the heap, as a host's
    bench::BenchMessage& message = *owned;
    IMessageService* service = rig.service();
    if (mode == "floor") {
        rig.FillForChild(message, true);
        bench::BenchSink destination("child0");
        bench::BenchSink self("rewriter");
        const char* text = rig.tableText().c_str();
        for (long i = 0; i < count; ++i) bench::HostCallsOfOneRelay(&message, &destination, &self, text);
        return 0;
    }
    IMessageService* sender = &rig.father();
    if (mode == "rewrite") {
        rig.FillForChild(message, true);
    } else if (mode == "passthrough") {
        rig.FillForChild(message, false);
    } else if (mode == "child_to_father") {
        rig.FillForChild(message, true);
        sender = &rig.lastChild();
    } else if (mode == "nodest") {
        rig.FillForChild(message, true);
        sender = &rig.stranger();
    } else {
        return Usage();
    }
    for (long i = 0; i < count; ++i) service->PostMsg(&message, sender);
    return 0;
}
