// A sequence of management requests with arbitrary function numbers and
// parameters, checked against a model of the transform table.
//
// The service starts with two entries and one pipe. Each step of the input
// is one request: a byte picks the function (0 to 6, or any number, given
// as an integer or as a text) and which parameters are present, then come
// the "errno" and "errorinfo" texts (any bytes and lengths, see
// fuzz::Bytes::Text). Now and then the request or the answer is null.
// After every step the answer must be what the model says, and the listing
// must equal the model.
#include <cstdint>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "chg_errinfo/vocabulary.h"
#include "fuzz/harness.h"
#include "host/endpoint.h"
#include "rules/mgr_fields.h"
#include "rules/number.h"

namespace {

using Table = std::map<int32_t, std::string>;

// The functions are numbered from 0 without a gap (vocabulary.h asserts it), so the count is also
// the first unknown number, and Check needs only a range test.
constexpr int32_t kFunctionCount = static_cast<int32_t>(std::size(chgerrinfo::kFunctions));

// An absent parameter and an empty one are treated alike. A text without digits is still usable:
// "abc" parses to 0 and lands under number 0.
bool Usable(const char* text) {
    return text != nullptr && text[0] != '\0';
}

std::vector<std::string> ColumnNames(const host::MgrAnswer& answer) {
    std::vector<std::string> names;
    for (const auto& column : answer.columns()) names.push_back(column.name);
    return names;
}

// The number of values is tested before the first one is indexed, so an answer without a row fails
// here and nothing is read past the end.
void RequireResult(const host::MgrAnswer& answer, const char* expected) {
    FUZZ_REQUIRE(ColumnNames(answer) == std::vector<std::string>{chgerrinfo::kResultColumn} &&
                     answer.values().size() == 1 && answer.values()[0].text == expected,
                 std::string("the answer is not \"") + expected + "\"");
}

// Checks one answer against the model and brings the model up to date.
void Check(int32_t function, IMgrRequest& request, const host::MgrAnswer& answer, int32_t result, Table& model) {
    // Returning early leaves the model as it was, so the listing comparison after the step also
    // shows that an unknown function changed no entry.
    if (function < 0 || function >= kFunctionCount) {
        FUZZ_REQUIRE(result == -1, "function " + std::to_string(function) + " answered " + std::to_string(result));
        FUZZ_REQUIRE(answer.columns().empty() && answer.values().empty(), "an unknown function wrote an answer");
        return;
    }
    FUZZ_REQUIRE(result == 0, "function " + std::to_string(function) + " answered " + std::to_string(result));
    // Both texts are read back from the finished request, so the model works on what the service
    // can read: a text with a zero byte ends there for both, and the extra random parameter may
    // happen to bear one of these names.
    const char* number = request.GetString(chgerrinfo::kNumberParameter);
    const char* text = request.GetString(chgerrinfo::kTextParameter);
    switch (function) {
        case tiber::kGetFuncList.number: {
            FUZZ_REQUIRE(
                ColumnNames(answer) == (std::vector<std::string>{tiber::kFunctionIdField, tiber::kFunctionNameField}) &&
                    answer.values().size() == 2 * std::size(chgerrinfo::kFunctions),
                "the function list's shape");
            // Values lie in one flat list, two to a row: row 3 has its number at 6 and its name at
            // 7. The size was required above, so the indexes stay in range.
            for (int32_t i = 0; i < kFunctionCount; ++i) {
                FUZZ_REQUIRE(answer.values()[2 * i].number == chgerrinfo::kFunctions[i].number &&
                                 answer.values()[2 * i + 1].text == chgerrinfo::kFunctions[i].name,
                             "the function list's row " + std::to_string(i));
            }
            break;
        }
        case tiber::kGetMsgsInQ.number:
            FUZZ_REQUIRE(ColumnNames(answer) == (std::vector<std::string>{"MsgInQ", "MaxMsgInQ", "DealedMsgs"}) &&
                             answer.values().empty(),
                         "the queue report of a service without a pool");
            break;
        case chgerrinfo::kGetTransformTable.number:
            break;  // the listing is compared after every step
        case chgerrinfo::kAddTransformItem.number:
            if (Usable(number) && Usable(text)) {
                // The key is the parsed number, so " 42abc" replaces the text that "42" stored.
                model[tiber::ParseInt32(number)] = text;
                RequireResult(answer, chgerrinfo::kSuccessful);
            } else {
                RequireResult(answer, chgerrinfo::kInvalidParameter);
            }
            break;
        case chgerrinfo::kRemoveTransformItem.number:
            if (Usable(number)) {
                // Removing a number that the table does not hold changes nothing and must still
                // answer "successful".
                model.erase(tiber::ParseInt32(number));
                RequireResult(answer, chgerrinfo::kSuccessful);
            } else {
                RequireResult(answer, chgerrinfo::kInvalidParameter);
            }
            break;
        case chgerrinfo::kGetMonitorInfo.number:
            FUZZ_REQUIRE(ColumnNames(answer) ==
                                 (std::vector<std::string>{chgerrinfo::kPostErrColumn, chgerrinfo::kNoDestColumn}) &&
                             answer.values().size() == 2 && answer.values()[0].number == 0 &&
                             answer.values()[1].number == 0,
                         "the counters of a service that relayed nothing");
            break;
        case chgerrinfo::kGetAllPipes.number:
            // The one pipe gives one row of three values. The names at 1 and 2 are compared; the
            // index at 0 is left out.
            FUZZ_REQUIRE(
                ColumnNames(answer) == (std::vector<std::string>{chgerrinfo::kIndexColumn, chgerrinfo::kFatherColumn,
                                                                 chgerrinfo::kChildColumn}) &&
                    answer.values().size() == 3 && answer.values()[1].text == "F" && answer.values()[2].text == "C",
                "the pipe listing");
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Bytes in(data, size);
    host::Endpoint father("F");
    host::Endpoint child("C");
    fuzz::Service service;
    const int32_t init = service.Init(fuzz::kPub, R"(<plugin><transforms><e errno="1" error_info="one"/>
        <e errno="-1" error_info="minus one"/></transforms></plugin>)");
    FUZZ_REQUIRE(init == 0, "init failed");
    // The child goes first: it stays pending until a father completes the pipe. In the other order
    // there would be no pipe for the listing to show.
    service.service()->SetChild(&child);
    service.service()->SetFather(&father);
    // Must repeat the entries of the configuration above, or the first comparison fails.
    Table model = {{1, "one"}, {-1, "minus one"}};

    for (int step = 0; step < 64 && !in.empty(); ++step) {
        const uint8_t shape = in.Byte();
        host::MgrRequest request;
        // Bits 0 to 2 pick the function, 7 standing for any number; bits 3 to 5 switch parameters
        // on; bits 6 and 7 together may ask for a null call. So 0x1B is function 3, adding an
        // item, with both parameters.
        if ((shape & 7) != 7) {
            request.SetInt(tiber::kFunctionIdField, shape & 7);
        } else if (in.Bit()) {
            request.SetInt(tiber::kFunctionIdField, in.I32());
        } else {
            request.Set(tiber::kFunctionIdField, in.Text());
        }
        if (shape & 8) request.Set(chgerrinfo::kNumberParameter, in.Text());
        if (shape & 16) request.Set(chgerrinfo::kTextParameter, in.Text());
        if (shape & 32) request.Set(in.Text(), in.Text());  // a parameter nobody asks for

        // Exactly one of the two pointers is null. With a null request the answer is a real object
        // and must stay empty; with a null answer the local object is never handed over.
        if ((shape & 0xC0) == 0xC0 && in.Bit()) {
            host::MgrAnswer answer;
            const bool nullRequest = in.Bit();
            const int32_t result =
                service.manager()->ProcessRequest(nullRequest ? nullptr : &request, nullRequest ? &answer : nullptr);
            FUZZ_REQUIRE(result == -1, "a null request or answer answered " + std::to_string(result));
            FUZZ_REQUIRE(answer.columns().empty() && answer.values().empty(), "a null request wrote an answer");
        } else {
            // Taken from the request once all parameters are set, because the number may have been
            // given as arbitrary text and the extra parameter may bear this field's name.
            const int32_t function = request.GetInt(tiber::kFunctionIdField);
            int32_t result = 0;
            const host::MgrAnswer answer = service.Request(request, &result);
            Check(function, request, answer, result, model);
        }
        // Null calls are followed by this comparison too, so an unwanted change shows in the very
        // step that made it.
        const Table table = service.Table();
        FUZZ_REQUIRE(table == model, "after step " + std::to_string(step) + " the table holds " +
                                         std::to_string(table.size()) + " entries, the model " +
                                         std::to_string(model.size()));
    }
    return 0;
}
