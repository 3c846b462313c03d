// The configuration check: what each module instance will make of its
// configuration, told as findings with their place, and the size of each
// table. Which entries count and how numbers read are the shared rules'
// (tested where they are owned); here, one case of each shows that the check
// follows them, and the rest is the check's own: its kinds, places, words,
// order and table sizes.
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "host/config.h"
#include "refhost/config_check.h"
#include "refhost/host_config.h"

namespace {

using refhost::CheckConfig;
using refhost::Finding;
using refhost::HostConfig;

const char kAppInfo[] = "<AppInfo AppName=\"a\" AppID=\"1\" SvrName=\"s\" SvrID=\"1\"/>";

// A configuration of these lines; line 1 is the first.
HostConfig Parse(const std::vector<std::string>& lines) {
    std::string xml;
    for (const std::string& line : lines) xml += line + "\n";
    return HostConfig::Parse(host::ConfigDocument::FromString(xml, "host.xml"));
}

// Each finding as "<line> <kind> <service>: <message>".
std::vector<std::string> Findings(const HostConfig& config) {
    std::vector<std::string> out;
    for (const Finding& finding : CheckConfig(config)) {
        out.push_back(std::to_string(finding.line) + " " + refhost::KindName(finding.kind) + " " + finding.service +
                      ": " + finding.message);
    }
    return out;
}

// One module "m" whose <transforms> holds `entries`, one a line from line 4.
HostConfig WithTransforms(const std::vector<std::string>& entries) {
    std::vector<std::string> lines = {"<host><common>" + std::string(kAppInfo) + "</common>",
                                      "<module name=\"m\" library=\"x\" entry=\"E\"><config>", "<transforms>"};
    lines.insert(lines.end(), entries.begin(), entries.end());
    lines.push_back("</transforms></config></module></host>");
    return Parse(lines);
}

TEST(CheckConfig, FindsNothingInACleanConfigurationAndSizesEachTable) {
    const HostConfig config = Parse({
        "<host><common>" + std::string(kAppInfo) + "</common>",
        "<module name=\"first\" library=\"x\" entry=\"E\"><config><transforms>",
        "<transform errno=\"-5\" error_info=\"negative is plain\"/>",
        "<transform errno=\"2147483647\" error_info=\"the largest\"/>",
        "<transform errno=\"0\" error_info=\"zero\"/>",
        "</transforms></config></module>",
        "<module name=\"second\" library=\"x\" entry=\"E\"><config><args/></config></module>",
        "</host>",
    });
    std::vector<refhost::TableSize> tables;
    EXPECT_TRUE(CheckConfig(config, &tables).empty());
    ASSERT_EQ(tables.size(), 2u);
    EXPECT_EQ(tables[0].service, "first");
    EXPECT_EQ(tables[0].numbers, 3u);
    EXPECT_EQ(tables[1].service, "second");
    EXPECT_EQ(tables[1].numbers, 0u) << "a <config> without <transforms> is an empty table, not a finding";
}

// A number given twice is one entry of the table: the later text replaces
// the earlier, and a skipped entry is not in it at all.
TEST(CheckConfig, TableSizeCountsEachNumberOnceAndNoSkippedEntry) {
    const HostConfig config = WithTransforms({
        "<transform errno=\"1\" error_info=\"a\"/>",
        "<transform errno=\"+1\" error_info=\"b\"/>",
        "<transform errno=\"2\"/>",
        "<transform errno=\"3\" error_info=\"c\"/>",
    });
    std::vector<refhost::TableSize> tables;
    CheckConfig(config, &tables);
    ASSERT_EQ(tables.size(), 1u);
    EXPECT_EQ(tables[0].numbers, 2u);
}

TEST(CheckConfig, TellsEachKindAtTheElementAtFault) {
    struct Case {
        const char* name;
        HostConfig config;
        std::vector<std::string> findings;
    };
    const Case cases[] = {
        {"no AppInfo child",
         Parse({"<host>", "<common><Appinfo AppName=\"a\" AppID=\"1\" SvrName=\"s\" SvrID=\"1\"/></common>",
                "<module name=\"m\" library=\"x\" entry=\"E\"><config/></module></host>"}),
         {"2 no_appinfo : <common> has no AppInfo child: every module's init will fail (it needs AppInfo with "
          "AppName, AppID, SvrName and SvrID)"}},
        {"AppInfo without some attributes",
         Parse({"<host><common>", "<AppInfo AppName=\"a\" SvrName=\"s\"/>",
                "</common><module name=\"m\" library=\"x\" entry=\"E\"><config/></module></host>"}),
         {"2 no_appinfo : AppInfo has no AppID, SvrID attribute: every module's init will fail"}},
        {"a module without <config>",
         Parse({"<host><common>" + std::string(kAppInfo) + "</common>",
                "<module name=\"m\" library=\"x\" entry=\"E\"/>", "</host>"}),
         {"2 no_config m: no <config>: the module is handed no \"plugin\" configuration; a module built on the "
          "service base writes an assertion line to standard error at every start and runs on its defaults (an "
          "empty <config/> is enough)"}},
        {"entries without a number or a text",
         WithTransforms({"<transform errno=\"1\"/>", "<transform error_info=\"t\"/>", "<transform/>"}),
         {"4 skipped m: transform skipped: no error_info attribute",
          "5 skipped m: transform skipped: no errno attribute",
          "6 skipped m: transform skipped: no errno and no error_info attribute"}},
        {"a number that is not plain",
         WithTransforms({"<transform errno=\" 42abc\" error_info=\"t\"/>"}),
         {"4 not_plain m: errno=\" 42abc\" is not a plain decimal number; it is stored under 42"}},
        {"a number out of range",
         WithTransforms({"<transform errno=\"-99999999999\" error_info=\"t\"/>"}),
         {"4 out_of_range m: errno=\"-99999999999\" is out of range, stored as -2147483648"}},
        {"an empty text",
         WithTransforms({"<transform errno=\"7\" error_info=\"\"/>"}),
         {"4 empty_text m: error_info is empty; messages with errno 7 get an empty error text"}},
        {"a second <transforms>",
         Parse({"<host><common>" + std::string(kAppInfo) + "</common>",
                "<module name=\"m\" library=\"x\" entry=\"E\"><config>", "<transforms/>", "<args/>",
                "<transforms><transform errno=\"1\" error_info=\"never read\"/></transforms>",
                "</config></module></host>"}),
         {"5 ignored_section m: this <transforms> is never read: the module reads only the first one, at line 3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Findings(c.config), c.findings);
    }
}

// Later wins: a number's third entry replaces the second's text, so its
// finding names the second line and the second text, not the first.
TEST(CheckConfig, AThirdRepeatNamesTheSecondEntry) {
    const refhost::HostConfig config = refhost::HostConfig::Parse(host::ConfigDocument::FromString(
        "<host><common><AppInfo AppName=\"a\" AppID=\"1\" SvrName=\"s\" SvrID=\"1\"/></common>\n"
        "<module name=\"m\" library=\"x\" entry=\"E\"><config><transforms>\n"
        "<transform errno=\"7\" error_info=\"one\"/>\n"
        "<transform errno=\"7\" error_info=\"two\"/>\n"
        "<transform errno=\"7\" error_info=\"three\"/>\n"
        "</transforms></config></module></host>",
        "host.xml"));
    std::vector<std::string> messages;
    for (const refhost::Finding& finding : refhost::CheckConfig(config)) {
        messages.push_back(std::to_string(finding.line) + ": " + finding.message);
    }
    const std::vector<std::string> expected = {
        "4: errno 7 repeats line 3: this line's text \"two\" replaces \"one\"",
        "5: errno 7 repeats line 4: this line's text \"three\" replaces \"two\"",
    };
    EXPECT_EQ(messages, expected);
}

// Findings come in file order whatever order they are found in (a module's
// second <transforms> is found before its entries, <common> before every
// module), and two of one line keep the order they were found in.
TEST(CheckConfig, FindingsComeInFileOrder) {
    const HostConfig config = Parse({
        "<host>",                                                                 // 1
        "<module name=\"first\" library=\"x\" entry=\"E\"><config><transforms>",  // 2
        "<transform errno=\"100\" error_info=\"one\"/>",                          // 3
        "<transform errno=\"+100\" error_info=\"two\"/>",                         // 4
        "</transforms>",                                                          // 5
        "<transforms/>",                                                          // 6
        "</config></module>",                                                     // 7
        "<module name=\"second\" library=\"x\" entry=\"E\"/>",                    // 8
        "<common>",                                                               // 9
        "<AppInfo AppName=\"a\" AppID=\"1\" SvrName=\"s\"/>",                     // 10
        "</common></host>",                                                       // 11
    });
    std::vector<std::string> places;
    for (const Finding& finding : CheckConfig(config)) {
        places.push_back(std::to_string(finding.line) + " " + refhost::KindName(finding.kind) + " " + finding.service);
    }
    const std::vector<std::string> expected = {"4 not_plain first", "4 duplicate first", "6 ignored_section first",
                                               "8 no_config second", "10 no_appinfo "};
    EXPECT_EQ(places, expected);
}

// A finding is one line of bounded length, whatever the texts it quotes.
TEST(CheckConfig, QuotesLongTextsCut) {
    const std::string number(200, '9');
    const std::string text(300, 't');
    const HostConfig config = WithTransforms({"<transform errno=\"5\" error_info=\"first\"/>",
                                              "<transform errno=\"x" + number + "\" error_info=\"" + text + "\"/>",
                                              "<transform errno=\"0\" error_info=\"" + text + "y\"/>"});
    const std::vector<Finding> findings = CheckConfig(config);
    ASSERT_EQ(findings.size(), 2u);
    EXPECT_EQ(findings[0].message, "errno=\"x" + std::string(79, '9') +
                                       "...\" (201 bytes) is not a plain decimal number; it is stored under 0");
    EXPECT_EQ(findings[1].message, "errno 0 repeats line 5: this line's text \"" + std::string(80, 't') +
                                       "...\" (301 bytes) replaces \"" + std::string(80, 't') + "...\" (300 bytes)");
}

TEST(KindName, NamesEachKindForJson) {
    const std::pair<Finding::Kind, const char*> names[] = {
        {Finding::Kind::kNoAppInfo, "no_appinfo"},    {Finding::Kind::kNoConfig, "no_config"},
        {Finding::Kind::kSkipped, "skipped"},         {Finding::Kind::kNotPlain, "not_plain"},
        {Finding::Kind::kOutOfRange, "out_of_range"}, {Finding::Kind::kDuplicate, "duplicate"},
        {Finding::Kind::kEmptyText, "empty_text"},    {Finding::Kind::kIgnoredSection, "ignored_section"},
        {Finding::Kind::kLibrary, "library"},         {Finding::Kind::kEntry, "entry"},
    };
    for (const auto& [kind, name] : names) EXPECT_STREQ(refhost::KindName(kind), name);
}

}  // namespace
