// The host configuration file: endpoints, module instances and pipes read
// in file order, and every element or attribute the host does not take
// refused with its file and line. (What the modules make of <common> and
// <config> is the configuration check's, test_config_check.cpp.)
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/config.h"
#include "refhost/error.h"
#include "refhost/host_config.h"
#include "support/scratch_dir.h"

namespace {

using refhost::HostConfig;

// Feeds small XML texts and scratch files to the host configuration reader and compares what comes
// back, either value by value or message by message. Parse wraps a text in a ConfigDocument under
// a chosen file name; Refusal runs Parse and turns a thrown refhost::Error into a string, so a
// table of bad inputs can be compared as plain text. Files on disk go through HostConfig::Load
// instead, with a lambda that catches in the same way. The expected places are counted from the
// newlines inside the XML literals, so moving a line break in a literal moves the numbers expected
// of it.
HostConfig Parse(const std::string& xml, const std::string& source = "host.xml") {
    return HostConfig::Parse(host::ConfigDocument::FromString(xml, source));
}

// The message Parse refuses `xml` with, or "" when it reads it.
std::string Refusal(const std::string& xml) {
    // Only refhost::Error counts as a refusal; an exception of another type leaves this function
    // and fails the test that called it.
    try {
        Parse(xml);
        return "";
    } catch (const refhost::Error& error) {
        // The std::string return type copies the text before the exception, which owns what(), is
        // destroyed.
        return error.what();
    }
}

// The pipe stands first and names a module and endpoints declared further down, so this also holds
// the reader to resolving pipe names only once the whole file is read.
TEST(HostConfig, ReadsEndpointsModulesAndPipesInFileOrder) {
    const HostConfig config = Parse(
        "<host>\n"                                                                             // 1
        "<pipe service=\"second\" father=\"gateway\" child=\"audit\"/>\n"                      // 2
        "<endpoint name=\"gateway\"/>\n"                                                       // 3
        "<endpoint name=\"audit\" refuse=\"-5\"/>\n"                                           // 4
        "<module name=\"first\" entry=\"E\" library=\"lib\"><config><a/></config></module>\n"  // 5
        "<common><AppInfo/></common>\n"                                                        // 6
        "<module name=\"second\" entry=\"F\" path=\"sub/m.so\"/>\n"                            // 7
        "</host>\n",
        "dir/host.xml");
    EXPECT_EQ(config.file(), "dir/host.xml");
    // The text came from a string, so the directory can only be derived from the source name:
    // "dir/host.xml" gives "dir".
    EXPECT_EQ(config.directory(), "dir");
    EXPECT_EQ(config.Where(5), "dir/host.xml:5");
    EXPECT_EQ(config.Where(0), "dir/host.xml");
    EXPECT_EQ(config.common()->line(), 6);

    ASSERT_EQ(config.endpoints().size(), 2u);
    EXPECT_EQ(config.endpoints()[0].name, "gateway");
    // An endpoint without a refuse attribute reads as 0. That stays unambiguous because an
    // explicit refuse="0" is refused.
    EXPECT_EQ(config.endpoints()[0].refuse, 0);
    EXPECT_EQ(config.endpoints()[1].refuse, -5);
    EXPECT_EQ(config.endpoints()[1].line, 4);

    EXPECT_EQ(config.ModuleNames(), (std::vector<std::string>{"first", "second"}));
    const refhost::ModuleDecl* first = config.FindModule("first");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->entry, "E");
    EXPECT_EQ(first->library, "lib");
    // An absent attribute reads as an empty string. As a module must give exactly one of library
    // and path, exactly one of the two fields is non-empty.
    EXPECT_EQ(first->path, "");
    ASSERT_NE(first->plugin, nullptr);
    // The plugin is the <config> element itself, not its child <a/>.
    EXPECT_STREQ(first->plugin->name(), "config");
    const refhost::ModuleDecl* second = config.FindModule("second");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->path, "sub/m.so");
    // A module without <config> leaves the pointer null, so code using it has to check first.
    EXPECT_EQ(second->plugin, nullptr);
    EXPECT_EQ(second->line, 7);

    ASSERT_EQ(config.pipes().size(), 1u);
    EXPECT_EQ(config.pipes()[0].service, "second");
    EXPECT_EQ(config.pipes()[0].father, "gateway");
    EXPECT_EQ(config.pipes()[0].child, "audit");
    // Endpoints and modules share one set of names, as a name used twice is refused across the two
    // kinds, yet each lookup finds only its own kind.
    EXPECT_EQ(config.FindEndpoint("first"), nullptr) << "a module is not an endpoint";
    EXPECT_EQ(config.FindModule("gateway"), nullptr);
    // The default source "host.xml" has no directory part, which gives "." and not an empty
    // string.
    EXPECT_EQ(Parse("<host><common/><module name=\"m\" entry=\"E\" library=\"l\"/></host>").directory(), ".");
}

TEST(HostConfig, RefusesWhatTheHostDoesNotTakeWithItsPlace) {
    const std::string common = "<common/>\n";
    const std::string module = "<module name=\"m\" entry=\"E\" library=\"l\"/>\n";
    struct Case {
        const char* name;
        std::string xml;
        std::string refusal;
    };
    // Example: in "a pipe into an endpoint" the lines are host 1, common 2, module 3, endpoint 4
    // and pipe 5, hence "host.xml:5". The order of checks shows too: <host x="1"/> also lacks
    // <common> and <module>, but the attribute is what gets reported.
    const Case cases[] = {
        {"another root", "<hosts/>",
         "host.xml:1: the outermost element is <hosts>; a host configuration is a <host> element"},
        {"an attribute of the root", "<host x=\"1\"/>", "host.xml:1: <host> has no attribute 'x' (it takes: )"},
        {"an unknown element", "<host>\n" + common + "<endpiont name=\"a\"/>\n" + module + "</host>",
         "host.xml:3: unknown element <endpiont> in <host>; expected common, endpoint, module or pipe"},
        {"a second <common>", "<host>\n" + common + module + common + "</host>",
         "host.xml:4: a second <common> element (the first is at line 2)"},
        {"an attribute of <common>", "<host>\n<common name=\"c\"/>\n" + module + "</host>",
         "host.xml:2: <common> has no attribute 'name' (it takes: )"},
        {"an unknown attribute", "<host>\n" + common + "<endpoint name=\"a\" refuses=\"1\"/>\n" + module + "</host>",
         "host.xml:3: <endpoint> has no attribute 'refuses' (it takes: name, refuse)"},
        {"an empty name", "<host>\n" + common + "<endpoint name=\"\"/>\n" + module + "</host>",
         "host.xml:3: <endpoint> needs a non-empty name attribute"},
        {"a refusal that is not plain",
         "<host>\n" + common + "<endpoint name=\"a\" refuse=\"+5\"/>\n" + module + "</host>",
         "host.xml:3: refuse='+5' is not a non-zero decimal number (the result PostMsg answers)"},
        {"a refusal of zero", "<host>\n" + common + "<endpoint name=\"a\" refuse=\"0\"/>\n" + module + "</host>",
         "host.xml:3: refuse='0' is not a non-zero decimal number (the result PostMsg answers)"},
        {"a name used twice", "<host>\n" + common + "<endpoint name=\"m\"/>\n" + module + "</host>",
         "host.xml:4: the name 'm' is already used at line 3"},
        {"a module without entry", "<host>\n" + common + "<module name=\"m\" library=\"l\"/>\n</host>",
         "host.xml:3: <module> needs a non-empty entry attribute"},
        {"a module with library and path",
         "<host>\n" + common + "<module name=\"m\" entry=\"E\" library=\"l\" path=\"p\"/>\n</host>",
         "host.xml:3: <module> 'm' needs exactly one of library (a name to search for) and path (a file)"},
        {"a module with neither", "<host>\n" + common + "<module name=\"m\" entry=\"E\"/>\n</host>",
         "host.xml:3: <module> 'm' needs exactly one of library (a name to search for) and path (a file)"},
        {"an unknown child of a module",
         "<host>\n" + common + "<module name=\"m\" entry=\"E\" library=\"l\">\n<args/>\n</module>\n</host>",
         "host.xml:4: unknown element <args> in <module>; the module's own configuration goes into <config>"},
        {"a second <config>",
         "<host>\n" + common +
             "<module name=\"m\" entry=\"E\" library=\"l\">\n<config/>\n<config/>\n</module>\n</host>",
         "host.xml:5: a second <config> in <module> 'm' (the first is at line 4)"},
        {"a pipe without child", "<host>\n" + common + module + "<pipe service=\"m\" father=\"m\"/>\n</host>",
         "host.xml:4: <pipe> needs a non-empty child attribute"},
        {"no <common>", "<host>\n" + module + "</host>",
         "host.xml:1: no <common> element (the common configuration with AppInfo, handed to modules as \"pub\")"},
        {"no module", "<host>\n" + common + "<endpoint name=\"a\"/>\n</host>",
         "host.xml:1: no <module> element: there is nothing to host"},
        {"a pipe into nothing",
         "<host>\n" + common + module + "<pipe service=\"n\" father=\"m\" child=\"m\"/>\n</host>",
         "host.xml:4: <pipe>: service='n' names no module service"},
        {"a pipe into an endpoint",
         "<host>\n" + common + module +
             "<endpoint name=\"e\"/>\n<pipe service=\"e\" father=\"m\" child=\"m\"/>\n</host>",
         "host.xml:5: <pipe>: service='e' is an endpoint; pipes are wired into module services"},
        {"a pipe from nobody",
         "<host>\n" + common + module + "<pipe service=\"m\" father=\"nobody\" child=\"m\"/>\n</host>",
         "host.xml:4: <pipe>: father='nobody' names no endpoint or module service"},
        {"a pipe to nobody",
         "<host>\n" + common + module + "<pipe service=\"m\" father=\"m\" child=\"nobody\"/>\n</host>",
         "host.xml:4: <pipe>: child='nobody' names no endpoint or module service"},
    };
    for (const Case& c : cases) {
        // All cases fail at the same source line, so the trace is what tells them apart.
        SCOPED_TRACE(c.name);
        // A text that is wrongly accepted yields "", which matches no case because every expected
        // refusal is non-empty.
        EXPECT_EQ(Refusal(c.xml), c.refusal);
    }
}

// A file that is not there, is a directory or is not XML: one line that
// names it, and the place for malformed XML.
TEST(HostConfig, LoadNamesAFileItCannotRead) {
    const tiber_test::ScratchDir scratch;
    const auto refusal = [](const std::string& path) {
        try {
            HostConfig::Load(path);
            return std::string();
        } catch (const refhost::Error& error) {
            // The lambda's return type is deduced, so both returns must be std::string; a bare
            // what() would also dangle after the catch.
            return std::string(error.what());
        }
    };
    const std::string missing = scratch.File("none.xml");
    // rfind with position 0 is a starts-with test. Only the path and ": " are fixed; the reason
    // after them is left open.
    EXPECT_EQ(refusal(missing).rfind(missing + ": ", 0), 0u) << refusal(missing);
    EXPECT_EQ(refusal(scratch.path()),
              scratch.path() + ": is a directory (CONFIG is the host configuration file, XML)");
    const std::string broken = scratch.Write("broken.xml", "<host>\n<common>\n</host>\n");
    EXPECT_EQ(refusal(broken).rfind(broken + ":3:", 0), 0u) << refusal(broken);
    EXPECT_NE(refusal(broken).find(": malformed XML: "), std::string::npos) << refusal(broken);

    const std::string good =
        scratch.Write("good.xml", "<host><common/><module name=\"m\" entry=\"E\" library=\"l\"/></host>");
    // Here the directory comes from the path given to Load. Nothing catches around this call, so a
    // refusal of the good file fails the test.
    EXPECT_EQ(HostConfig::Load(good).directory(), scratch.path());
}

}  // namespace
