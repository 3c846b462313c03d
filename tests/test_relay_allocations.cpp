// The relay allocates nothing per message, on any of its paths.
//
// This program replaces the global operator new and delete; the module is
// opened with the platform loader and its own allocations resolve to the
// same replacement (checked first, around a call known to allocate in the
// module). Allocations are counted only while the module's PostMsg runs.
//
// What runs inside that window besides the module is host code: the
// message's item calls, the destination's PostMsg, and, for a refused or
// unroutable message, the message's Release. The messages and destinations
// here allocate nothing in those calls (fixed item slots; a destination
// that keeps nothing), so every allocation counted is the module's own. A
// host's Release deletes the message, which is a free and not counted; the
// cases with host::Message messages show that, with items made before the
// window so that the host's GetItem finds them.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "bench/bench_host.h"
#include "host/message.h"
#include "support/module_fixture.h"

namespace {

std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};

void* Allocate(std::size_t size, std::size_t alignment) {
    if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (size == 0) size = 1;
    if (alignment <= alignof(std::max_align_t)) return std::malloc(size);
    return std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
}

void* AllocateOrThrow(std::size_t size, std::size_t alignment) {
    void* p = Allocate(size, alignment);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

// Allocations made while `work` runs.
template <typename Work>
long AllocationsDuring(Work&& work) {
    const long before = g_allocations.load();
    g_counting.store(true);
    work();
    g_counting.store(false);
    return g_allocations.load() - before;
}

}  // namespace

void* operator new(std::size_t size) { return AllocateOrThrow(size, 0); }
void* operator new[](std::size_t size) { return AllocateOrThrow(size, 0); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size, 0); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size, 0); }
void* operator new(std::size_t size, std::align_val_t a) { return AllocateOrThrow(size, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t size, std::align_val_t a) { return AllocateOrThrow(size, static_cast<std::size_t>(a)); }
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return Allocate(size, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return Allocate(size, static_cast<std::size_t>(a));
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

using tiber_test::ModuleService;

constexpr int32_t kNumber = 56;
const char kText[] = "a replacement text longer than any short-string buffer";

TEST(RelayAllocations, ModuleAllocationsReachThisProgramsOperatorNew) {
    // A service object is made with new inside the module: if the module
    // used an operator new of its own, nothing would be counted here.
    const ModuleInfo& record = tiber_test::Record();
    ASSERT_NE(record.instance, nullptr);
    IKnown* service = nullptr;
    const long made = AllocationsDuring([&] { service = record.instance(); });
    ASSERT_NE(service, nullptr);
    EXPECT_GE(made, 1);
    service->Release();
}

enum class Path { kRewrite, kPassthrough, kChildToFather, kRefused, kNoDestination };

struct AllocationCase {
    const char* name;
    Path path;
    bool hostMessage;  // host::Message instead of the fixed-slot message
};

void PrintTo(const AllocationCase& c, std::ostream* os) { *os << c.name; }

class RelayAllocationsPerPath : public testing::TestWithParam<AllocationCase> {};

// A host message with every item the relay reads already made.
host::Message* HostMessage(int32_t code) {
    return tiber_test::RelayMessage(nullptr, "child", code, kNumber, std::string(sizeof kText, 'x'));
}

void Fill(bench::BenchMessage& message, int32_t code) {
    message.Slot(bench::kTagDestination).SetString("child", 2);
    message.Slot(bench::kTagCode).SetInt(0, code);
    message.Slot(bench::kTagErrorNumber).SetInt(0, kNumber);
    message.Slot(bench::kTagErrorText).SetString("original", 0);
}

TEST_P(RelayAllocationsPerPath, NothingIsAllocatedPerMessage) {
    const AllocationCase& c = GetParam();
    constexpr int kWarmUp = 100;
    constexpr int kMessages = 20000;

    bench::BenchSink father("father");
    bench::BenchSink child("child");
    bench::BenchSink stranger("stranger");
    ModuleService module;
    ASSERT_EQ(module.Start(tiber_test::TransformsXml({{std::to_string(kNumber), kText}, {"7", "seven"}})), 0);
    module.Wire(&father, &child);
    if (c.path == Path::kRefused) child.RefuseWith(5);

    IMessageService* sender = &father;
    if (c.path == Path::kChildToFather) sender = &child;
    if (c.path == Path::kNoDestination) sender = &stranger;
    const int32_t code = c.path == Path::kPassthrough ? 0 : 1;
    // Refused and unroutable messages are released by the module, so a
    // host message is made anew for each; accepted ones are kept by nobody
    // and so can be posted again.
    const bool released = c.path == Path::kRefused || c.path == Path::kNoDestination;

    bench::BenchMessage fixed;
    Fill(fixed, code);
    host::Message* reused = c.hostMessage && !released ? HostMessage(code) : nullptr;
    long allocations = 0;
    for (int i = 0; i < kWarmUp + kMessages; ++i) {
        IEsbMessage* message = &fixed;
        if (c.hostMessage) message = released ? HostMessage(code) : reused;
        const long during = AllocationsDuring([&] { module.Post(message, sender); });
        if (i >= kWarmUp) allocations += during;
    }
    if (reused != nullptr) {
        if (code == 1) {
            EXPECT_EQ(tiber_test::ErrorText(reused), kText);
        }
        reused->Release();
    }
    if (!c.hostMessage) {
        EXPECT_EQ(fixed.releases(), released ? kWarmUp + kMessages : 0);
        if (c.path == Path::kRewrite || c.path == Path::kChildToFather) {
            EXPECT_STREQ(fixed.Slot(bench::kTagErrorText).GetString(0), kText);
        }
    }
    EXPECT_EQ(allocations, 0) << "over " << kMessages << " messages";
}

const AllocationCase kAllocationCases[] = {
    {"Rewrite", Path::kRewrite, false},
    {"Passthrough", Path::kPassthrough, false},
    {"ChildToFather", Path::kChildToFather, false},
    {"Refused", Path::kRefused, false},
    {"NoDestination", Path::kNoDestination, false},
    {"RewriteHostMessage", Path::kRewrite, true},
    {"RefusedHostMessage", Path::kRefused, true},
    {"NoDestinationHostMessage", Path::kNoDestination, true},
};

INSTANTIATE_TEST_SUITE_P(Paths, RelayAllocationsPerPath, testing::ValuesIn(kAllocationCases),
                         [](const testing::TestParamInfo<AllocationCase>& c) { return std::string(c.param.name); });

}  // namespace
