// Loading libraries and reading a module's record.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <utility>

#include "host/dynlib.h"
#include "host/module_loader.h"

namespace {

using host::DynamicLibrary;
using host::LoadedModule;

// A library every test machine has, and one of its exports.
#ifdef _WIN32
const char kSystemLibrary[] = "kernel32.dll";
#else
// A bare name without a directory, so the dynamic loader finds it on its own search path. It must
// export strlen, which FindsExportsAndNamesMissingOnes calls.
const char kSystemLibrary[] = "libc.so.6";
#endif
const char kMissingPath[] = "/nonexistent/dir/no_such_module.so";

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(HostDynamicLibrary, MissingLibraryNamesThePath) {
  DynamicLibrary library;
  EXPECT_FALSE(library.Open(kMissingPath));
  EXPECT_FALSE(library.IsOpen());
  EXPECT_TRUE(Contains(library.error(), kMissingPath)) << library.error();
  // A lookup on a library that failed to open answers null, so callers need not check IsOpen
  // first.
  EXPECT_EQ(library.Symbol("anything"), nullptr);
}

TEST(HostDynamicLibrary, FindsExportsAndNamesMissingOnes) {
  DynamicLibrary library;
  ASSERT_TRUE(library.Open(kSystemLibrary)) << library.error();
  EXPECT_TRUE(library.error().empty());
#ifndef _WIN32
  using Strlen = std::size_t (*)(const char*);
  // Calling the function proves that the address is the real export and not merely non-null. The
  // check is left out on Windows, where the system library chosen above is not the C runtime.
  const Strlen length = library.Function<Strlen>("strlen");
  ASSERT_NE(length, nullptr);
  EXPECT_EQ(length("four"), 4u);
#endif
  EXPECT_EQ(library.Symbol("no_such_export_here"), nullptr);
  EXPECT_TRUE(Contains(library.error(), "no_such_export_here")) << library.error();
}

// The open library passes from first to second by construction and on to third by assignment. A
// moved-from object must report itself closed, so that one owner is left to close the handle. The
// path travels with it.
TEST(HostDynamicLibrary, MovesOwnership) {
  DynamicLibrary first;
  ASSERT_TRUE(first.Open(kSystemLibrary)) << first.error();
  DynamicLibrary second(std::move(first));
  EXPECT_FALSE(first.IsOpen());  // NOLINT(bugprone-use-after-move): moved-from state is defined
  EXPECT_TRUE(second.IsOpen());
  DynamicLibrary third;
  third = std::move(second);
  EXPECT_TRUE(third.IsOpen());
  EXPECT_EQ(third.path(), kSystemLibrary);
  third.Close();
  EXPECT_FALSE(third.IsOpen());
}

// Fake Info exports, one per way a module can answer.
const char kName[] = "com.example.fake";
int32_t FakeInit(IKnown*, void*) { return 0; }
IKnown* FakeInstance() { return nullptr; }
const char* FakeDepend(void*) { return "com.quarnel.tiber.esbmessagefactory"; }

// The return value is the module's answer for the index asked: 1 means that the record was filled
// and 0 that there is no such entry. Other values, such as the 2 below, are refused.
int32_t AnswersNoEntry(int32_t, ModuleInfo*) { return 0; }
int32_t AnswersTwo(int32_t, ModuleInfo*) { return 2; }
// Claims success without touching the record. The test passes a value-initialized ModuleInfo, so
// the pointers left unwritten are null and can be named as missing.
int32_t WritesNothing(int32_t, ModuleInfo*) { return 1; }
int32_t WritesNameOnly(int32_t, ModuleInfo* record) {
  record->name = kName;
  return 1;
}
int32_t WritesNullDepend(int32_t, ModuleInfo* record) {
  record->name = kName;
  record->init = FakeInit;
  record->instance = FakeInstance;
  record->depend = nullptr;
  return 1;
}
int32_t WritesAll(int32_t index, ModuleInfo* record) {
  // The only fake that looks at the index. It has a single entry, so the record is accepted only
  // if the reader asks for entry 0.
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

class ModuleRecord : public ::testing::TestWithParam<RecordCase> {};

TEST_P(ModuleRecord, AcceptsOnlyAFilledEntryZero) {
  ModuleInfo record{};
  std::string error;
  // The function is passed directly, so the name "GetFakeInfo" is not looked up. It serves to name
  // the export in the error text.
  const bool accepted = host::ReadModuleInfo(GetParam().info, "GetFakeInfo", &record, &error);
  if (GetParam().error == nullptr) {
    EXPECT_TRUE(accepted) << error;
    EXPECT_STREQ(record.name, kName);
    EXPECT_EQ(record.depend, FakeDepend);
  } else {
    EXPECT_FALSE(accepted);
    EXPECT_TRUE(Contains(error, "GetFakeInfo")) << error;
    EXPECT_TRUE(Contains(error, GetParam().error)) << error;
  }
}

// The expected texts list the absent members in the order name, init, instance, depend. The last
// case includes the words before the list, "record's depend", so it matches only if depend is the
// first member named.
INSTANTIATE_TEST_SUITE_P(
    Answers, ModuleRecord,
    ::testing::Values(RecordCase{WritesAll, nullptr},
                      RecordCase{AnswersNoEntry, "no entry 0"},
                      RecordCase{AnswersTwo, "answered 2"},
                      RecordCase{WritesNothing, "name, init, instance, depend"},
                      RecordCase{WritesNameOnly, "init, instance, depend"},
                      RecordCase{WritesNullDepend, "record's depend"}));

TEST(HostLoadedModule, MissingLibraryNamesThePath) {
  LoadedModule module;
  EXPECT_FALSE(module.Open(kMissingPath, "ChgErrInfo"));
  EXPECT_FALSE(module.IsOpen());
  EXPECT_TRUE(Contains(module.error(), kMissingPath)) << module.error();
}

TEST(HostLoadedModule, MissingInfoExportIsNamedExactly) {
  LoadedModule module;
  EXPECT_FALSE(module.Open(kSystemLibrary, "ChgErrInfo"));
  EXPECT_FALSE(module.IsOpen());
  // The export name is "Get", the module name and the suffix put together. The module name already
  // ends in Info, so the doubled "InfoInfo" is right. The quotes in the expected text rule out a
  // longer or shorter name.
  EXPECT_TRUE(Contains(module.error(), "'GetChgErrInfoInfo'")) << module.error();
  EXPECT_EQ(module.ExportName("Init"), "GetChgErrInfoInit");
}

TEST(HostLoadedModule, ReadsTheBuiltModule) {
#ifndef TIBER_MODULE_PATH
  GTEST_SKIP() << "the module is not part of this build";
#else
  LoadedModule module;
  ASSERT_TRUE(module.Open(TIBER_MODULE_PATH, "ChgErrInfo")) << module.error();
  EXPECT_TRUE(module.IsOpen());
  ASSERT_NE(module.info().name, nullptr);
  EXPECT_STRNE(module.info().name, "");
  EXPECT_NE(module.info().instance, nullptr);
  EXPECT_NE(module.library().Symbol(module.ExportName("Instance").c_str()), nullptr);
  module.Close();
  EXPECT_FALSE(module.IsOpen());
  // Closing also clears the record, because its strings and functions may lie in the library that
  // has just been unloaded.
  EXPECT_EQ(module.info().name, nullptr);
#endif
}

}  // namespace
