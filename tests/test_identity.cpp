// The identity rule (rules/identity.h): which AppInfo attributes are
// required, in which order the absent ones are named, and how the
// application tag is cut. The base's init and the host's configuration check
// both follow it; what each does with it is tested with them.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "rules/field_sizes.h"
#include "rules/identity.h"

namespace {

// The smallest node the rule walks: attributes and named children.
struct Node {
    std::map<std::string, std::string> attrs;
    std::map<std::string, Node> children;

    const char* GetAttr(const char* name) const {
        const auto it = attrs.find(name);
        return it == attrs.end() ? nullptr : it->second.c_str();
    }
    const Node* GetChild(const char* name) const {
        const auto it = children.find(name);
        return it == children.end() ? nullptr : &it->second;
    }
};

struct AttrCase {
    const char* label;
    std::map<std::string, std::string> attrs;
    std::vector<std::string> missing;  // in the order the rule names them
};

void PrintTo(const AttrCase& c, std::ostream* out) {
    *out << c.label;
}

class IdentityAttrs : public testing::TestWithParam<AttrCase> {};

TEST_P(IdentityAttrs, CompleteOnlyWithAllFourAndNamesTheAbsentInOrder) {
    const AttrCase& c = GetParam();
    const Node appInfo{c.attrs, {}};
    const tiber::Identity identity = tiber::ReadIdentity(&appInfo);

    std::vector<std::string> missing;
    tiber::ForEachMissing(identity, [&](const char* name) { missing.emplace_back(name); });
    EXPECT_EQ(missing, c.missing);
    EXPECT_EQ(identity.Complete(), c.missing.empty());
    // Each text is the configured one, untouched (the tag is what is cut).
    const std::pair<const char*, const char*> read[] = {{tiber::kAppNameAttr, identity.appName},
                                                        {tiber::kAppIdAttr, identity.appId},
                                                        {tiber::kSvrNameAttr, identity.svrName},
                                                        {tiber::kSvrIdAttr, identity.svrId}};
    for (const auto& [name, text] : read) {
        const auto it = c.attrs.find(name);
        if (it == c.attrs.end()) {
            EXPECT_EQ(text, nullptr) << name;
        } else {
            EXPECT_STREQ(text, it->second.c_str()) << name;
        }
    }
}

const std::string kLong(40, 'n');

INSTANTIATE_TEST_SUITE_P(
    Attributes, IdentityAttrs,
    testing::Values(
        AttrCase{"all_four", {{"AppName", "app"}, {"AppID", "1234"}, {"SvrName", "svr"}, {"SvrID", "9"}}, {}},
        // An empty text is a text: present.
        AttrCase{"empty_texts_count", {{"AppName", ""}, {"AppID", ""}, {"SvrName", ""}, {"SvrID", ""}}, {}},
        AttrCase{"long_texts_kept_whole", {{"AppName", kLong}, {"AppID", kLong}, {"SvrName", "s"}, {"SvrID", "i"}}, {}},
        AttrCase{"none", {}, {"AppName", "AppID", "SvrName", "SvrID"}},
        AttrCase{"no_app_name", {{"AppID", "1"}, {"SvrName", "s"}, {"SvrID", "i"}}, {"AppName"}},
        AttrCase{"no_app_id", {{"AppName", "a"}, {"SvrName", "s"}, {"SvrID", "i"}}, {"AppID"}},
        AttrCase{"no_svr_name", {{"AppName", "a"}, {"AppID", "1"}, {"SvrID", "i"}}, {"SvrName"}},
        AttrCase{"no_svr_id", {{"AppName", "a"}, {"AppID", "1"}, {"SvrName", "s"}}, {"SvrID"}},
        AttrCase{"only_the_server", {{"SvrName", "s"}, {"SvrID", "i"}}, {"AppName", "AppID"}},
        // Names are case-sensitive: "appname" is some other attribute.
        AttrCase{"case_matters",
                 {{"appname", "a"}, {"AppId", "1"}, {"SvrName", "s"}, {"SvrID", "i"}},
                 {"AppName", "AppID"}}),
    [](const testing::TestParamInfo<AttrCase>& p) { return std::string(p.param.label); });

TEST(IdentitySection, OnlyTheAppInfoChildOfTheCommonConfiguration) {
    const Node withAppInfo{{}, {{"AppInfo", Node{{{"AppName", "a"}}, {}}}}};
    const Node* section = tiber::AppInfoSection(&withAppInfo);
    ASSERT_NE(section, nullptr);
    EXPECT_STREQ(section->GetAttr("AppName"), "a");

    const Node otherCase{{}, {{"appinfo", Node{}}}};
    EXPECT_EQ(tiber::AppInfoSection(&otherCase), nullptr);
    EXPECT_EQ(tiber::AppInfoSection(static_cast<const Node*>(nullptr)), nullptr);
    // Without a section nothing is present.
    EXPECT_FALSE(tiber::ReadIdentity(static_cast<const Node*>(nullptr)).Complete());
    EXPECT_EQ(tiber::ReadIdentity(static_cast<const Node*>(nullptr)).appName, nullptr);
}

struct TagCase {
    const char* label;
    const char* appName;  // null: absent
    const char* appId;    // null: absent
    std::string tag;
};

void PrintTo(const TagCase& c, std::ostream* out) {
    *out << c.label;
}

class AppTag : public testing::TestWithParam<TagCase> {};

TEST_P(AppTag, NameCutTo32HashIdCutTo4OrEmpty) {
    const TagCase& c = GetParam();
    tiber::Identity identity;
    identity.appName = c.appName;
    identity.appId = c.appId;
    // The server's texts play no part in the tag.
    identity.svrName = "server";
    identity.svrId = "77";
    char tag[tiber::kAppTagSize];
    std::fill(std::begin(tag), std::end(tag), 'x');  // whatever was there is overwritten
    tiber::MakeAppTag(tag, identity);
    EXPECT_EQ(std::string(tag), c.tag);
    EXPECT_EQ(tag[tiber::kAppTagSize - 1], '\0');
}

const std::string kName32(32, 'a');
const std::string kName33 = kName32 + "b";

INSTANTIATE_TEST_SUITE_P(Tags, AppTag,
                         testing::Values(TagCase{"short", "app", "12", "app#12"},
                                         TagCase{"id_cut_to_4", "app", "123456", "app#1234"},
                                         TagCase{"id_of_exactly_4", "app", "abcd", "app#abcd"},
                                         TagCase{"name_of_exactly_32", kName32.c_str(), "1234", kName32 + "#1234"},
                                         TagCase{"name_cut_to_32", kName33.c_str(), "123456", kName32 + "#1234"},
                                         TagCase{"empty_texts", "", "", "#"}, TagCase{"no_name", nullptr, "1234", ""},
                                         TagCase{"no_id", "app", nullptr, ""},
                                         TagCase{"neither", nullptr, nullptr, ""}),
                         [](const testing::TestParamInfo<TagCase>& p) { return std::string(p.param.label); });

}  // namespace
