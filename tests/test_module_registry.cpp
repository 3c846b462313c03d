// The module's management functions as a host reaches them: the seven
// functions in number order, what an unregistered number or a missing
// request or answer gives, and the queue report of a service with no queues;
// and that the vocabulary hosts address the functions by is what the module
// registers.
// The functions' own behaviour is test_module_table and test_module_relay.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "chg_errinfo/vocabulary.h"
#include "host/manager.h"
#include "support/module_fixture.h"
#include "support/results.h"

namespace {

using tiber_test::InitSucceeded;
using tiber_test::ModuleService;
using tiber_test::NotRun;
using tiber_test::Ran;
using tiber_test::Reply;

TEST(ModuleRegistry, ListsSevenFunctionsInNumberOrder) {
    ModuleService service;
    // The table is only asked for after a successful start; a failure here ends the test before
    // any request is made.
    ASSERT_THAT(service.Start(), InitSucceeded());
    const Reply reply = service.Request(tiber_test::kFuncList);
    EXPECT_THAT(reply.result, Ran());
    ASSERT_EQ(reply.answer.columns().size(), 2u);
    EXPECT_EQ(reply.answer.columns()[0].name, "function_id");
    EXPECT_EQ(reply.answer.columns()[1].name, "function_name");
    // The position in this array is the function number, so the order of the names is part of what
    // is tested: "GetMsgsInQ" must be number 1.
    const char* const names[] = {
        "mf_GetFuncList",         "GetMsgsInQ",        "mf_GetTransformTable", "mf_AddTransformItem",
        "mf_RemoveTransformItem", "mf_GetMonitorInfo", "mf_GetAllPipes"};
    // The exact row count guards the loop, which reads rows 0 to 6, and also catches an eighth
    // function.
    ASSERT_EQ(reply.answer.rowCount(), 7u) << reply.answer;
    for (std::size_t row = 0; row < 7; ++row) {
        const host::AnswerValue* number = reply.answer.At(row, std::size_t{0});
        const host::AnswerValue* name = reply.answer.At(row, std::size_t{1});
        // Ends the test before a missing cell is dereferenced below.
        ASSERT_TRUE(number != nullptr && name != nullptr);
        EXPECT_EQ(number->kind, host::AnswerValue::Kind::kInt);
        EXPECT_EQ(number->number, static_cast<int32_t>(row));
        EXPECT_EQ(name->text, names[row]);
    }
}

// A function registered but missing from the vocabulary (or listed there
// but not registered) leaves hosts that go by the vocabulary a function
// short, or one too many.
TEST(ModuleRegistry, VocabularyListsWhatTheModuleRegisters) {
    ModuleService service;
    ASSERT_THAT(service.Start(), InitSucceeded());
    const Reply reply = service.Request(tiber_test::kFuncList);
    ASSERT_EQ(reply.answer.rowCount(), std::size(chgerrinfo::kFunctions)) << reply.answer;
    for (std::size_t row = 0; row < std::size(chgerrinfo::kFunctions); ++row) {
        const host::AnswerValue* number = reply.answer.At(row, std::size_t{0});
        const host::AnswerValue* name = reply.answer.At(row, std::size_t{1});
        ASSERT_TRUE(number != nullptr && name != nullptr);
        EXPECT_EQ(number->number, chgerrinfo::kFunctions[row].number);
        EXPECT_EQ(name->text, chgerrinfo::kFunctions[row].name);
    }
}

TEST(ModuleRegistry, UnknownNumbersAndMissingTablesAnswerMinusOne) {
    ModuleService service;
    ASSERT_THAT(service.Start(), InitSucceeded());
    // The functions are numbered 0 to 6, so 7 is the first number past the end, -1 the first below
    // the start, and INT32_MIN the lowest value a request can carry.
    for (int32_t number : {7, -1, 100, INT32_MIN}) {
        SCOPED_TRACE(number);
        const Reply reply = service.Request(number);
        EXPECT_THAT(reply.result, NotRun());
        // A function that was not run must not leave even column headings behind.
        EXPECT_TRUE(reply.answer.columns().empty());
        EXPECT_TRUE(reply.answer.values().empty());
    }
    host::MgrRequest request;
    // This request is valid and names the function list, so only the null argument can be the
    // cause of the refusal.
    request.SetInt("function_id", tiber_test::kFuncList);
    host::MgrAnswer answer;
    EXPECT_THAT(service.manager()->ProcessRequest(nullptr, &answer), NotRun());
    EXPECT_THAT(service.manager()->ProcessRequest(&request, nullptr), NotRun());
    // The call without a request had this answer at hand and must have left it untouched.
    EXPECT_TRUE(answer.columns().empty());
}

TEST(ModuleRegistry, QueueReportHasItsColumnsAndNoRows) {
    ModuleService service;
    ASSERT_THAT(service.Start(), InitSucceeded());
    // The service has no queues, yet the function counts as run: an empty report still gives its
    // three columns, so a host can tell it from a request that failed.
    const Reply reply = service.Request(tiber_test::kMsgsInQ);
    EXPECT_THAT(reply.result, Ran());
    ASSERT_EQ(reply.answer.columns().size(), 3u);
    EXPECT_EQ(reply.answer.columns()[0].name, "MsgInQ");
    EXPECT_EQ(reply.answer.columns()[1].name, "MaxMsgInQ");
    EXPECT_EQ(reply.answer.columns()[2].name, "DealedMsgs");
    EXPECT_TRUE(reply.answer.values().empty());
}

}  // namespace
