// The transform-entry rule (chg_errinfo/transform_rule.h): which children of the
// "transforms" section make the rewriter's table and under which number.
// The module's load keeps one case showing that it follows the rule
// (test_module_table); the host's configuration check is tested with the
// host's other parts.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "chg_errinfo/transform_rule.h"

namespace {

// A configuration node with what the rule walks: named children in order
// and attributes. An attribute given as kAbsent is left out.
class Node {
public:
    explicit Node(std::string name) : m_name(std::move(name)) {}

    Node& Add(const std::string& name) {
        m_children.push_back(std::make_unique<Node>(name));
        Node& child = *m_children.back();
        child.m_parent = this;
        return child;
    }
    Node& Set(const std::string& attribute, const std::string& value) {
        m_attributes[attribute] = value;
        return *this;
    }

    Node* GetChild(const char* name) {
        for (auto& child : m_children) {
            if (child->m_name == name) return child.get();
        }
        return nullptr;
    }
    const char* GetAttr(const char* name) const {
        const auto found = m_attributes.find(name);
        return found != m_attributes.end() ? found->second.c_str() : nullptr;
    }
    Node* FirstChild() { return m_children.empty() ? nullptr : m_children.front().get(); }
    Node* NextSibling() {
        if (m_parent == nullptr) return nullptr;
        auto& siblings = m_parent->m_children;
        for (std::size_t i = 0; i + 1 < siblings.size(); ++i) {
            if (siblings[i].get() == this) return siblings[i + 1].get();
        }
        return nullptr;
    }

private:
    std::string m_name;
    std::map<std::string, std::string> m_attributes;
    std::vector<std::unique_ptr<Node>> m_children;
    Node* m_parent = nullptr;
};

// What the walk reported, in order: "key=text" for a counted entry and
// "skipped:<errno or ->/<error_info or ->" for a skipped one.
std::vector<std::string> Walk(Node* section) {
    std::vector<std::string> seen;
    chgerrinfo::ForEachTransformEntry(
        section,
        [&seen](Node*, int32_t key, const chgerrinfo::TransformEntry& entry) {
            seen.push_back(std::to_string(key) + "=" + entry.text);
        },
        [&seen](Node*, const chgerrinfo::TransformEntry& entry) {
            seen.push_back(std::string("skipped:") + (entry.number != nullptr ? entry.number : "-") + "/" +
                           (entry.text != nullptr ? entry.text : "-"));
        });
    return seen;
}

using Seen = std::vector<std::string>;

TEST(TransformEntry, CountsOnlyWithBothAttributes) {
    EXPECT_TRUE((chgerrinfo::TransformEntry{"1", "one"}.Counts()));
    EXPECT_TRUE((chgerrinfo::TransformEntry{"1", ""}.Counts())) << "an empty text is a text";
    EXPECT_TRUE((chgerrinfo::TransformEntry{"", "no digits"}.Counts())) << "an empty number is present";
    EXPECT_FALSE((chgerrinfo::TransformEntry{nullptr, "no number"}.Counts()));
    EXPECT_FALSE((chgerrinfo::TransformEntry{"8", nullptr}.Counts()));
    EXPECT_FALSE((chgerrinfo::TransformEntry{nullptr, nullptr}.Counts()));
}

// Every shape of number text is test_number's; the key is that rule's.
TEST(TransformEntry, KeyIsTheNumberRulesReading) {
    EXPECT_EQ((chgerrinfo::TransformEntry{" 42abc", "x"}.Key()), 42);
    EXPECT_EQ((chgerrinfo::TransformEntry{"abc", "x"}.Key()), 0);
    EXPECT_EQ((chgerrinfo::TransformEntry{"-99999999999", "x"}.Key()), INT32_MIN);
}

TEST(TransformsSection, IsTheFirstChildNamedTransforms) {
    Node config("plugin");
    config.Add("args");
    Node& first = config.Add("transforms");
    config.Add("transforms");
    EXPECT_EQ(chgerrinfo::TransformsSection(&config), &first);
}

TEST(TransformsSection, IsNullWithoutOneOrWithoutAConfiguration) {
    Node config("plugin");
    config.Add("Transforms");              // the name is compared exactly
    config.Add("args").Add("transforms");  // only a direct child counts
    EXPECT_EQ(chgerrinfo::TransformsSection(&config), nullptr);
    EXPECT_EQ(chgerrinfo::TransformsSection(static_cast<Node*>(nullptr)), nullptr);
}

TEST(ForEachTransformEntry, ReportsEveryChildInOrderCountedOrSkipped) {
    Node section("transforms");
    section.Add("item").Set("errno", "100").Set("error_info", "first");
    section.Add("item").Set("errno", "1");
    section.Add("item").Set("error_info", "no number");
    section.Add("item");
    section.Add("entry").Set("errno", "9").Set("error_info", "").Set("other", "ignored");
    section.Add("item").Set("errno", "100").Set("error_info", "second");
    EXPECT_EQ(Walk(&section),
              (Seen{"100=first", "skipped:1/-", "skipped:-/no number", "skipped:-/-", "9=", "100=second"}))
        << "any child name counts, an empty text counts, and a later duplicate is reported after the earlier";
}

TEST(ForEachTransformEntry, DoesNotDescendIntoAnEntry) {
    Node section("transforms");
    Node& entry = section.Add("e");
    entry.Set("errno", "5").Set("error_info", "five");
    entry.Add("item").Set("errno", "6").Set("error_info", "nested");
    EXPECT_EQ(Walk(&section), (Seen{"5=five"}));
}

TEST(ForEachTransformEntry, NoSectionOrAnEmptyOneReportsNothing) {
    Node empty("transforms");
    EXPECT_EQ(Walk(&empty), Seen{});
    EXPECT_EQ(Walk(nullptr), Seen{});
}

// "A later child replaces an earlier one": storing each counted entry by
// assignment under its key, as the rule's users do.
TEST(ForEachTransformEntry, StoringByKeyKeepsTheLastOfEachNumber) {
    Node section("transforms");
    section.Add("e").Set("errno", "7").Set("error_info", "seven");
    section.Add("e").Set("errno", "+7").Set("error_info", "plus seven");
    section.Add("e").Set("errno", "8").Set("error_info", "eight");
    section.Add("e").Set("errno", "7abc").Set("error_info", "last seven");
    std::map<int32_t, std::string> table;
    chgerrinfo::ForEachTransformEntry(
        &section, [&table](Node*, int32_t key, const chgerrinfo::TransformEntry& entry) { table[key] = entry.text; },
        [](Node*, const chgerrinfo::TransformEntry&) {});
    EXPECT_EQ(table, (std::map<int32_t, std::string>{{7, "last seven"}, {8, "eight"}}));
}

}  // namespace
