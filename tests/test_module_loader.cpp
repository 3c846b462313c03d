// A module's record: which answers of its Info export are accepted, and a
// module library opened, read and closed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "host/module_loader.h"
#include "support/libraries.h"

namespace {

using host::LoadedModule;
using testing::HasSubstr;
using tiber_test::kMissingPath;
using tiber_test::kSystemLibrary;

// Fake Info exports, one per way a module can answer.
const char kName[] = "com.example.fake";
// The fake exports have empty bodies because the tests below only need their addresses to be
// non-null and comparable.
int32_t FakeInit(IKnown*, void*) {
    return 0;
}
IKnown* FakeInstance() {
    return nullptr;
}
const char* FakeDepend(void*) {
    return "com.quarnel.tiber.esbmessagefactory";
}

// Answers 0 and leaves the record as it was, which the reader has to report as "no entry 0".
int32_t AnswersNoEntry(int32_t, ModuleInfo*) {
    return 0;
}
// Shows that 1 is the one answer accepted, not any nonzero value: the error has to quote the 2.
int32_t AnswersTwo(int32_t, ModuleInfo*) {
    return 2;
}
// Claims an entry but fills nothing, so the error lists all four required fields.
int32_t WritesNothing(int32_t, ModuleInfo*) {
    return 1;
}
int32_t WritesNameOnly(int32_t, ModuleInfo* record) {
    record->name = kName;
    return 1;
}
// Fills all required fields but depend, and the expected "record's depend" leaves no room for
// another field in front of it.
int32_t WritesNullDepend(int32_t, ModuleInfo* record) {
    record->name = kName;
    record->init = FakeInit;
    record->instance = FakeInstance;
    record->depend = nullptr;
    return 1;
}
int32_t WritesAll(int32_t index, ModuleInfo* record) {
    // Only index 0 has an entry, so a reader that asked for another index would get 0 and the
    // accepting case would fail.
    if (index != 0) return 0;
    record->name = kName;
    record->version = 20141028;
    record->init = FakeInit;
    record->instance = FakeInstance;
    record->depend = FakeDepend;
    record->buildStamp = "Jan  1 2000 00:00:00";
    return 1;
}

struct RecordCase {
    TiberInfoFn info;
    const char* error;  // a part of the expected error; null: accepted
};

class ReadModuleInfo : public ::testing::TestWithParam<RecordCase> {};

TEST_P(ReadModuleInfo, AcceptsOnlyAFilledEntryZero) {
    // The braces zero the record, so a field that a fake leaves alone reads as null and can be
    // recognised as missing.
    ModuleInfo record{};
    std::string error;
    const bool accepted = host::ReadModuleInfo(GetParam().info, "GetFakeInfo", &record, &error);
    if (GetParam().error == nullptr) {
        EXPECT_TRUE(accepted) << error;
        EXPECT_STREQ(record.name, kName);
        EXPECT_EQ(record.depend, FakeDepend);
    } else {
        EXPECT_FALSE(accepted);
        // A rejection names the export it asked as well as the reason, so both parts are looked
        // for in one error text.
        EXPECT_THAT(error, HasSubstr("GetFakeInfo"));
        EXPECT_THAT(error, HasSubstr(GetParam().error));
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, ReadModuleInfo,
                         ::testing::Values(RecordCase{WritesAll, nullptr}, RecordCase{AnswersNoEntry, "no entry 0"},
                                           RecordCase{AnswersTwo, "answered 2"},
                                           RecordCase{WritesNothing, "name, init, instance, depend"},
                                           RecordCase{WritesNameOnly, "init, instance, depend"},
                                           RecordCase{WritesNullDepend, "record's depend"}));

TEST(LoadedModule, MissingLibraryNamesThePath) {
    LoadedModule module;
    EXPECT_FALSE(module.Open(kMissingPath, "ChgErrInfo"));
    EXPECT_FALSE(module.IsOpen());
    EXPECT_THAT(module.error(), HasSubstr(kMissingPath));
}

TEST(LoadedModule, MissingInfoExportIsNamedExactly) {
    LoadedModule module;
    // The library itself exists here, so the failure comes from the absent export, and the module
    // must still end up not open.
    EXPECT_FALSE(module.Open(kSystemLibrary, "ChgErrInfo"));
    EXPECT_FALSE(module.IsOpen());
    // The quotes are part of the expected text, so a longer or shorter export name would not
    // match.
    EXPECT_THAT(module.error(), HasSubstr("'GetChgErrInfoInfo'"));
    EXPECT_EQ(module.ExportName("Init"), "GetChgErrInfoInit");
}

TEST(LoadedModule, ReadsTheBuiltModule) {
#ifndef TIBER_MODULE_PATH
    GTEST_SKIP() << "the module is not part of this build";
#else
    LoadedModule module;
    // Stops the test on failure, since the lines below read the record and look up a symbol in the
    // opened library.
    ASSERT_TRUE(module.Open(TIBER_MODULE_PATH, "ChgErrInfo")) << module.error();
    EXPECT_TRUE(module.IsOpen());
    ASSERT_NE(module.info().name, nullptr);
    EXPECT_STRNE(module.info().name, "");
    EXPECT_NE(module.info().instance, nullptr);
    EXPECT_NE(module.library().Symbol(module.ExportName("Instance").c_str()), nullptr);
    module.Close();
    EXPECT_FALSE(module.IsOpen());
    // Close must also clear the record, because its pointers may lead into a library that is no
    // longer loaded.
    EXPECT_EQ(module.info().name, nullptr);
#endif
}

}  // namespace
