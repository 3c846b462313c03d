// The rewriter with a host whose GetItem creates the items it is asked for:
// a message the relay does not rewrite stays as it was, item 20 included.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/endpoint.h"
#include "support/capture.h"
#include "support/deadline.h"
#include "support/module_fixture.h"

namespace {

using tiber_test::kDeadline;
using tiber_test::ModuleService;
using namespace std::chrono_literals;

// Messages the relay does not rewrite stay as they were

struct UntouchedCase {
    const char* name;
    bool fromChild;                 // child to father, else father to child
    int32_t code;                   // item 3
    std::optional<int32_t> number;  // item 19
    bool rewritten;                 // item 20 written with the table's text
};

void PrintTo(const UntouchedCase& c, std::ostream* os) {
    *os << c.name;
}

class ModuleUntouched : public testing::TestWithParam<UntouchedCase> {};

// host::Message creates an item on GetItem: a relay that fetched item 20
// without writing it would leave an empty item 20 behind.
TEST_P(ModuleUntouched, Item20IsFetchedOnlyWhenItIsWritten) {
    const UntouchedCase& c = GetParam();
    host::Endpoint father("F");
    host::Endpoint child("A");
    ModuleService module;
    ASSERT_EQ(module.Start(tiber_test::TransformsXml({{"7", "seven"}})), 0);
    module.Wire(&father, &child);

    host::Message* message = host::Message::Create();
    message->SetText(tiber_test::kItemDestination, tiber_test::kDestinationIndex, "A");
    message->SetInt(tiber_test::kItemCode, 0, c.code);
    if (c.number) message->SetInt(tiber_test::kItemErrorNumber, 0, *c.number);
    module.Post(message, c.fromChild ? static_cast<IMessageService*>(&child) : &father);

    host::Endpoint& destination = c.fromChild ? father : child;
    ASSERT_EQ(destination.TakeInbox(), std::vector<IEsbMessage*>{message});
    EXPECT_EQ(message->Has(tiber_test::kItemErrorText), c.rewritten);
    if (c.rewritten) {
        EXPECT_EQ(message->Text(tiber_test::kItemErrorText, 0), "seven");
    }
    EXPECT_EQ(message->Has(tiber_test::kItemErrorNumber), c.number.has_value()) << "item 19 is tested, not made";
    message->Release();
}

const UntouchedCase kUntouchedCases[] = {
    {"DownNumberNotInTable", false, 1, 8, false}, {"UpNumberNotInTable", true, 1, 8, false},
    {"DownCodeNotOne", false, 2, 7, false},       {"UpNoErrorNumber", true, 1, std::nullopt, false},
    {"DownRewritten", false, 1, 7, true},         {"UpRewritten", true, 1, 7, true},
};

INSTANTIATE_TEST_SUITE_P(Relay, ModuleUntouched, testing::ValuesIn(kUntouchedCases),
                         [](const testing::TestParamInfo<UntouchedCase>& c) { return std::string(c.param.name); });

}  // namespace
