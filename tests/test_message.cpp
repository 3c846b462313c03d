// Host messages: values, items, traces, release and ids.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host/message.h"

namespace {

using host::Message;
using host::MessagePtr;

struct ParseCase {
    const char* text;
    int32_t expected;
};

// An item reads its texts as numbers by the shared number rule, whose own
// table is where the rule is owned; these rows show that the item uses that
// rule (blanks, a sign, trailing letters, no hex, clamping) and keeps the
// text as given.
class MessageTextAsInt : public ::testing::TestWithParam<ParseCase> {};

TEST_P(MessageTextAsInt, ParsesLikeStrtolClampedToInt32) {
    MessagePtr message = host::MakeMessage();
    IEsbItem* item = message->GetItem(19);
    item->SetString(GetParam().text, 0);
    EXPECT_EQ(item->GetInt(0), GetParam().expected);
    EXPECT_STREQ(item->GetString(0), GetParam().text);
}

// 0x10 stops at the x and reads 0; the long negative number lies below the 32-bit range and clamps
// to INT32_MIN.
INSTANTIATE_TEST_SUITE_P(Texts, MessageTextAsInt,
                         ::testing::Values(ParseCase{"  -7", -7}, ParseCase{"+5", 5}, ParseCase{"12abc", 12},
                                           ParseCase{"0x10", 0}, ParseCase{"-99999999999999999999", INT32_MIN}));

TEST(Message, IntValueReadsAsDecimalText) {
    MessagePtr message = host::MakeMessage();
    message->SetInt(3, 0, -1234);
    IEsbItem* item = message->GetItem(3);
    EXPECT_STREQ(item->GetString(0), "-1234");
    EXPECT_EQ(item->GetInt(0), -1234);
    EXPECT_EQ(message->Text(3, 0), "-1234");
}

// Setting index 0 does not touch its neighbours: an index that was not written reads as empty text
// and 0, so callers need no null check.
TEST(Message, UnsetValuesReadEmptyAndZeroNeverNull) {
    MessagePtr message = host::MakeMessage();
    IEsbItem* item = message->GetItem(100);
    ASSERT_NE(item->GetString(2), nullptr);
    EXPECT_STREQ(item->GetString(2), "");
    EXPECT_EQ(item->GetInt(2), 0);
    item->SetString("x", 0);
    EXPECT_STREQ(item->GetString(1), "");
}

// GetItem is the call that creates: IsExist turns nonzero after it, a second call answers the same
// pointer, and tag 20 stays absent.
TEST(Message, GetItemCreatesOnceAndMarksExisting) {
    MessagePtr message = host::MakeMessage();
    EXPECT_EQ(message->IsExist(19), 0);
    EXPECT_EQ(message->Text(19, 0), "");  // reading does not create
    EXPECT_EQ(message->IsExist(19), 0);

    IEsbItem* first = message->GetItem(19);
    ASSERT_NE(first, nullptr);
    EXPECT_NE(message->IsExist(19), 0);
    EXPECT_EQ(message->GetItem(19), first);
    EXPECT_EQ(message->IsExist(20), 0);
}

TEST(Message, ItemsAndTextsStayValidWhileOthersAreAdded) {
    MessagePtr message = host::MakeMessage();
    IEsbItem* item = message->GetItem(100);
    item->SetString("kept", 2);
    const char* text = item->GetString(2);
    // The loop reaches tag 100 too, but writes index 100 there. Index 2 of item 100 holds the text
    // under test and must not be replaced, so when n is 2 the neighbour goes to index 3 instead.
    for (int32_t n = 0; n < 200; ++n) {
        message->GetItem(n)->SetString("other", n);
        item->SetString("neighbour", n == 2 ? 3 : n);
    }
    EXPECT_EQ(message->GetItem(100), item);
    // Compares the addresses, not the characters: the text must not have moved while values were
    // added around it.
    EXPECT_EQ(item->GetString(2), text);
    EXPECT_STREQ(text, "kept");
}

TEST(Message, SetStringCopiesAndReplaces) {
    MessagePtr message = host::MakeMessage();
    IEsbItem* item = message->GetItem(20);
    char buffer[] = "first";
    item->SetString(buffer, 0);
    // Overwriting the caller's buffer shows that the item holds its own copy; the new text is as
    // long as the old, so it fits.
    std::strcpy(buffer, "xxxxx");
    EXPECT_STREQ(item->GetString(0), "first");
    item->SetString("second", 0);
    EXPECT_STREQ(item->GetString(0), "second");
    // A null text is accepted and leaves the value reading as empty.
    item->SetString(nullptr, 0);
    EXPECT_STREQ(item->GetString(0), "");
}

// Written in the order 100, 3, 100, 19, the tags are listed as 3, 19, 100, and item 100 lists
// index 0 before index 2 although 2 was set first. GetItem alone is enough to list 19, with no
// values.
TEST(Message, ListsItemsByTagAndValuesByIndex) {
    MessagePtr message = host::MakeMessage();
    message->SetText(100, 2, "b");
    message->SetInt(3, 0, 1);
    message->SetText(100, 0, "a");
    message->GetItem(19);

    std::vector<int32_t> tags;
    for (const auto& entry : message->items()) tags.push_back(entry.first);
    EXPECT_EQ(tags, (std::vector<int32_t>{3, 19, 100}));

    std::vector<std::string> texts;
    for (const auto& entry : message->items().at(100).values()) texts.push_back(entry.second.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(message->items().at(3).values().at(0).kind, host::Value::Kind::kInt);
    EXPECT_EQ(message->items().at(100).values().at(0).kind, host::Value::Kind::kText);
    EXPECT_TRUE(message->items().at(19).values().empty());
}

TEST(Message, TracesAreCopiedInOrder) {
    MessagePtr message = host::MakeMessage();
    // One string is reused for both traces, so a kept pointer instead of a copy would lose the
    // first.
    std::string text = "one";
    message->AddTrace(text.c_str());
    text = "two";
    message->AddTrace(text.c_str());
    EXPECT_EQ(message->traces(), (std::vector<std::string>{"one", "two"}));
}

TEST(Message, AnswersNoInterfaceAndCountsNoReferences) {
    MessagePtr message = host::MakeMessage();
    // Starts non-null, so the null seen below must come from QueryInterface clearing it.
    void* out = &out;
    EXPECT_EQ(message->QueryInterface("com.quarnel.tiber.messageservice", &out), 0);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(message->AddRef(), 1);
    EXPECT_EQ(message->AddRef(), 1);
}

// Reads the message while it is being released.
class ContentObserver final : public host::MessageObserver {
public:
    // Called while the message can still be read; text and id are copied out because the message
    // ends with its release.
    void OnReleased(Message& message) override {
        ++calls;
        lastText = message.Text(20, 0);
        lastId = message.id();
    }
    int calls = 0;
    std::string lastText;
    uint64_t lastId = 0;
};

TEST(Message, ReleaseTellsObserverWithContentThenEnds) {
    ContentObserver observer;
    Message* message = Message::Create(&observer);
    message->SetText(20, 0, "bye");
    // Read before Release, after which the pointer must not be used.
    const uint64_t id = message->id();
    IKnown* known = message;
    known->Release();
    EXPECT_EQ(observer.calls, 1);
    EXPECT_EQ(observer.lastText, "bye");
    EXPECT_EQ(observer.lastId, id);
}

TEST(Message, IdsAreUniqueAcrossThreadsAndEachReleaseIsSeen) {
    host::ReleaseLog log;
    constexpr int kThreads = 4;
    constexpr int kEach = 500;
    // Each thread appends to its own list, and the lists exist before the threads start, so no
    // lock is needed here. The index t is captured by value because the loop goes on changing it.
    std::vector<std::vector<uint64_t>> made(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                Message* message = Message::Create(&log);
                made[static_cast<std::size_t>(t)].push_back(message->id());
                message->Release();
            }
        });
    }
    for (std::thread& thread : threads) thread.join();

    std::set<uint64_t> ids;
    for (const auto& list : made) ids.insert(list.begin(), list.end());
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(kThreads * kEach));
    EXPECT_EQ(ids.count(0), 0u);
    EXPECT_EQ(log.count(), static_cast<std::size_t>(kThreads * kEach));
    const std::vector<uint64_t> released = log.ids();
    // With 2000 releases counted and the released ids equal to the 2000 distinct ones made, no
    // release was missed or told twice.
    EXPECT_EQ(std::set<uint64_t>(released.begin(), released.end()), ids);
}

}  // namespace
