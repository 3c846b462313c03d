// TextIndex against a map that it mirrors: after every set or erase
// (kept in step as the service keeps them, with the rebuild the service
// makes when the index has no room), each number looked up in the index
// gives the node the table holds, or nothing when the table has none.
// Numbers at the ends of the range, 0 and -1, numbers whose probes collide
// and wrap past the last slot, rebuilds, replacement, erasure of numbers
// that are not there, and the markers that erasure leaves.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "chg_errinfo/text_index.h"

namespace {

using chgerrinfo::TextIndex;
using chgerrinfo::TextNode;

// The table and its index, changed together in the order the service uses.
struct Mirror {
    void Set(std::int32_t number, const std::string& text) {
        if (table.count(number) == 0 && index->NeedsRoomFor(number)) {
            auto rebuilt = TextIndex::Make(table.size() + 1);
            for (const auto& entry : table) rebuilt->Put(entry.first, entry.second.get());
            index = std::move(rebuilt);
            ++rebuilds;
        }
        auto node = TextNode::Make(text.c_str());
        index->Put(number, node.get());
        table[number] = std::move(node);
    }
    void Erase(std::int32_t number) {
        index->Erase(number);
        table.erase(number);
    }

    std::map<std::int32_t, std::unique_ptr<TextNode>> table;
    std::unique_ptr<TextIndex> index = TextIndex::Make(0);
    int rebuilds = 0;
};

// Every number in `probes` and in the table, looked up in the index.
void ExpectSame(const Mirror& mirror, const std::vector<std::int32_t>& probes) {
    ASSERT_GE(mirror.index->Claimed(), mirror.table.size());
    ASSERT_LE(mirror.index->Claimed(), mirror.index->Capacity() / 2) << "a probe must always meet a free slot";
    for (const auto& entry : mirror.table) {
        ASSERT_EQ(mirror.index->Find(entry.first), entry.second.get()) << "number " << entry.first;
    }
    // The scan visits each number with a text once, with its node.
    std::map<std::int32_t, const TextNode*> scanned;
    mirror.index->ForEach([&](std::int32_t number, const TextNode* node) {
        EXPECT_TRUE(scanned.emplace(number, node).second) << "number " << number << " visited twice";
    });
    ASSERT_EQ(scanned.size(), mirror.table.size());
    for (const auto& entry : mirror.table) ASSERT_EQ(scanned[entry.first], entry.second.get());
    for (const std::int32_t number : probes) {
        const auto it = mirror.table.find(number);
        const TextNode* node = mirror.index->Find(number);
        if (it == mirror.table.end()) {
            ASSERT_EQ(node, nullptr) << "number " << number;
        } else {
            ASSERT_EQ(node, it->second.get()) << "number " << number;
        }
    }
}

const std::vector<std::int32_t> kEdges = {INT32_MIN, INT32_MIN + 1, -2, -1, 0, 1, 2, INT32_MAX - 1, INT32_MAX};

TEST(TextIndex, EmptyIndexFindsNothingAndErasesNothing) {
    std::unique_ptr<TextIndex> index = TextIndex::Make(0);
    for (const std::int32_t number : kEdges) {
        EXPECT_EQ(index->Find(number), nullptr) << number;
        index->Erase(number);
    }
    EXPECT_EQ(index->Claimed(), 0u);
}

// Erasure leaves the number's slot claimed (nothing moves under a probe);
// numbers erased and set again reuse their slot; a rebuild drops markers.
TEST(TextIndex, ErasedNumbersKeepTheirSlotUntilTheRebuild) {
    Mirror mirror;
    for (std::int32_t n = 0; n < 4; ++n) mirror.Set(n, "t");
    for (std::int32_t n = 0; n < 4; ++n) mirror.Erase(n);
    EXPECT_EQ(mirror.index->Claimed(), 4u);
    for (std::int32_t n = 0; n < 4; ++n) mirror.Set(n, "again");
    EXPECT_EQ(mirror.index->Claimed(), 4u) << "set again in the slot it had";
    ExpectSame(mirror, kEdges);
    for (std::int32_t n = 0; n < 4; ++n) mirror.Erase(n);
    // Distinct new numbers until the index is rebuilt: the markers go.
    const int before = mirror.rebuilds;
    std::int32_t n = 100;
    while (mirror.rebuilds == before) mirror.Set(n++, "new");
    EXPECT_EQ(mirror.index->Claimed(), mirror.table.size());
    ExpectSame(mirror, kEdges);
}

struct Step {
    bool set;  // false: erase
    std::int32_t number;
    const char* text;
};

struct Case {
    const char* name;
    std::vector<Step> steps;
};

// Short sequences, checked after every step.
TEST(TextIndex, SequencesOfCases) {
    const std::vector<Case> cases = {
        {"edges set, then erased in another order",
         {{true, INT32_MIN, "min"},
          {true, INT32_MAX, "max"},
          {true, 0, "zero"},
          {true, -1, "minus one"},
          {false, 0, ""},
          {false, INT32_MAX, ""},
          {false, -1, ""},
          {false, INT32_MIN, ""}}},
        {"replace keeps one entry with the new text",
         {{true, -1, "a"}, {true, -1, "b"}, {true, -1, ""}, {true, -1, "c"}}},
        {"erase of absent numbers, before and after entries exist",
         {{false, 7, ""}, {true, 8, "eight"}, {false, 7, ""}, {false, 9, ""}, {false, 8, ""}, {false, 8, ""}}},
        {"erased number set again", {{true, 5, "x"}, {false, 5, ""}, {true, 5, "y"}, {true, 6, "z"}, {false, 5, ""}}},
        {"numbers equal in their low 32 bits only as unsigned",
         {{true, -1, "all ones"}, {true, INT32_MAX, "max"}, {true, INT32_MIN, "min"}, {false, -1, ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Mirror mirror;
        for (const Step& step : c.steps) {
            if (step.set) {
                mirror.Set(step.number, step.text);
            } else {
                mirror.Erase(step.number);
            }
            ExpectSame(mirror, kEdges);
            if (step.set) {
                EXPECT_STREQ(mirror.index->Find(step.number)->Text(), step.text);
            }
        }
    }
}

// Growth: every entry stays findable while the slots are rebuilt many times,
// with numbers dense, spread out, and multiples of large powers of two.
TEST(TextIndex, GrowthKeepsEveryEntry) {
    const std::vector<std::int32_t> strides = {1, -1, 1 << 16, 1 << 20, 40503};
    for (const std::int32_t stride : strides) {
        SCOPED_TRACE(stride);
        Mirror mirror;
        for (std::int32_t i = 0; i < 3000; ++i) {
            const auto number =
                static_cast<std::int32_t>(static_cast<std::uint32_t>(i) * static_cast<std::uint32_t>(stride));
            mirror.Set(number, std::to_string(i));
            if ((i & (i - 1)) == 0) {
                ExpectSame(mirror, kEdges);  // around each doubling
            }
        }
        ExpectSame(mirror, kEdges);
        // Then emptied again: every other one, then the rest.
        for (const std::size_t step : {2u, 1u}) {
            std::vector<std::int32_t> numbers;
            for (const auto& entry : mirror.table) numbers.push_back(entry.first);
            for (std::size_t i = 0; i < numbers.size(); i += step) mirror.Erase(numbers[i]);
            ExpectSame(mirror, kEdges);
        }
        EXPECT_TRUE(mirror.table.empty());
    }
}

// Random sets and erases over pools of a few numbers (the index stays at 16
// or 32 slots, so runs collide and wrap past the last slot) and of many, with fixed seeds.
TEST(TextIndex, RandomSequencesAgainstTheTable) {
    struct Pool {
        const char* name;
        std::size_t size;
        std::uint32_t seed;
    };
    const std::vector<Pool> pools = {{"few", 10, 1}, {"some", 24, 2}, {"many", 2000, 3}};
    for (const Pool& pool : pools) {
        SCOPED_TRACE(pool.name);
        std::mt19937 random(pool.seed);
        std::vector<std::int32_t> numbers = kEdges;
        std::uniform_int_distribution<std::int32_t> any(INT32_MIN, INT32_MAX);
        while (numbers.size() < pool.size) numbers.push_back(any(random));
        std::uniform_int_distribution<std::size_t> pick(0, numbers.size() - 1);
        std::uniform_int_distribution<int> action(0, 9);

        Mirror mirror;
        for (int step = 0; step < 20000; ++step) {
            const std::int32_t number = numbers[pick(random)];
            if (action(random) < 6) {
                mirror.Set(number, "text " + std::to_string(step));
            } else {
                mirror.Erase(number);
            }
            if (pool.size < 100 || step % 500 == 0) {
                ExpectSame(mirror, numbers);
            }
        }
        ExpectSame(mirror, numbers);
    }
}

}  // namespace
