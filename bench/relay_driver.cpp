// Runs one path of the relay, or the lock's read side, a given number of
// times, for counting instructions under callgrind (see callgrind_relay.sh):
// the difference between a run of N and one of 2N is the cost of N, with
// loading, set-up and take-down cancelled out.
//
//   relay_driver MODE COUNT [PLACEMENT]
//
// MODE: rewrite, passthrough, child_to_father, nodest (the module relaying
// one reused message), floor (the host calls of one relay, made directly),
// module_floor (the same calls from inside a library of their own, entered
// through its PostMsg as the module's relay is: bench/module_floor.cpp),
// read_side (an empty epoch section, the relay's read side: t_os/epoch.h),
// loop (the same loop with no section, to subtract).
//
// The rig, its sinks and the message are heap objects, as a host's are.
// PLACEMENT (0 to 63, default 0) places each sink and the message at an
// offset of its own heap block (bench/placement.h): the senders' addresses,
// which the pipe index hashes, and the alignment of the destination text,
// which the relay compares with a stored name, move with it, and so does
// the count by some instructions.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "bench/bench_host.h"
#include "bench/placement.h"
#include "bench/relay_rig.h"
#include "t_os/epoch.h"
#include "t_os/thread_block.h"

namespace {

volatile long g_sink = 0;

// Out of line, as in the relay, so that finding the thread's block is paid
// on every call and not hoisted out of the loop.
#if defined(__GNUC__)
__attribute__((noinline))
#endif
void ReadSection() {
    TIBER2::CEpochSection section(TIBER2::ThisThreadBlock());
    g_sink = g_sink + 1;
}

#if defined(__GNUC__)
__attribute__((noinline))
#endif
void PlainSection() {
    g_sink = g_sink + 1;
}

int Usage() {
    std::fprintf(
        stderr,
        "usage: relay_driver rewrite|passthrough|child_to_father|nodest|floor|module_floor|read_side|loop COUNT "
        "[PLACEMENT 0-%d]\n",
        bench::kMaxPlacement);
    return 2;
}

// A whole decimal number in [low, high], or -1.
long Parse(const char* text, long low, long high) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < low || value > high) return -1;
    return value;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) return Usage();
    const std::string mode = argv[1];
    const long count = Parse(argv[2], 0, 1000000000L);
    const long placement = argc == 4 ? Parse(argv[3], 0, bench::kMaxPlacement) : 0;
    if (count < 0 || placement < 0) return Usage();

    if (mode == "read_side" || mode == "loop") {
        void (*section)() = mode == "read_side" ? &ReadSection : &PlainSection;
        for (long i = 0; i < count; ++i) section();
        return 0;
    }

    const int place = static_cast<int>(placement);
    const auto owned = std::make_unique<bench::RelayRig>(16, 1, bench::TableLockKind::kShipped, 0, place);
    bench::RelayRig& rig = *owned;
    const auto placed = bench::MakePlaced<bench::BenchMessage>(place);
    bench::BenchMessage& message = *placed;
    IMessageService* service = rig.service();
    if (mode == "floor") {
        rig.FillForChild(message, true);
        const auto destination = bench::MakePlaced<bench::BenchSink>(place, "child0");
        const auto self = bench::MakePlaced<bench::BenchSink>(place, "rewriter");
        const char* text = rig.tableText().c_str();
        for (long i = 0; i < count; ++i) bench::HostCallsOfOneRelay(&message, destination.get(), self.get(), text);
        return 0;
    }
    if (mode == "module_floor") {
        rig.FillForChild(message, true);
        const auto destination = bench::MakePlaced<bench::BenchSink>(place, "child0");
        IMessageService* floor = bench::NewModuleFloor(destination.get(), rig.tableText().c_str());
        for (long i = 0; i < count; ++i) floor->PostMsg(&message, &rig.father());
        floor->Release();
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
