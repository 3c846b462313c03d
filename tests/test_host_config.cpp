// The configuration tree: lookup, element-only traversal, pointer
// stability, reference counts, line numbers and parse errors; and texts
// written as attribute values.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/config.h"
#include "support/scratch_dir.h"

namespace {

using host::ConfigDocument;
using host::ConfigError;
using host::ConfigNode;

// The number at the end of a line is its line in the parsed text, and NodesKnowTheirLines expects
// those numbers, so inserting or removing a line here shifts its expectations. The comment, the
// loose text and the CDATA section give the traversal tests something to skip. Two plugin elements
// let the lookup tests prove that the first one wins.
const char kXml[] =
    "<?xml version=\"1.0\"?>\n"                              // 1
    "<tiber>\n"                                              // 2
    "  <!-- the module's own part -->\n"                     // 3
    "  <plugin name=\"first\">\n"                            // 4
    "    <args queue=\"40\" empty=\"\"/>\n"                  // 5
    "    some text\n"                                        // 6
    "    <transforms><![CDATA[raw]]><item/></transforms>\n"  // 7
    "  </plugin>\n"                                          // 8
    "  <plugin name=\"second\"/>\n"                          // 9
    "  <pub/>\n"                                             // 10
    "</tiber>\n";

// Walks the direct children in document order through the interface calls and gives an empty list
// for an element without children. The parent must not be null. The downcast holds because the
// nodes behind IConfigObject here come from a ConfigDocument, which makes them as ConfigNode.
std::vector<std::string> ChildNames(IConfigObject* parent) {
    std::vector<std::string> names;
    for (IConfigObject* child = parent->FirstChild(); child != nullptr; child = child->NextSibling()) {
        names.push_back(static_cast<ConfigNode*>(child)->name());
    }
    return names;
}

TEST(ConfigDocument, FindsFirstChildElementByNameAndAttributes) {
    auto document = ConfigDocument::FromString(kXml);
    IConfigObject* root = document->Root();
    ASSERT_NE(root, nullptr);
    EXPECT_STREQ(document->Root()->name(), "tiber");

    IConfigObject* plugin = root->GetChild("plugin");
    ASSERT_NE(plugin, nullptr);
    EXPECT_STREQ(plugin->GetAttr("name"), "first");
    // An absent attribute gives null, while one that is present but empty gives "" (checked on
    // args below). Callers can therefore tell the two apart, but must test for null before they
    // read the text.
    EXPECT_EQ(plugin->GetAttr("missing"), nullptr);
    EXPECT_EQ(root->GetChild("args"), nullptr);  // children only, not descendants
    // Names match case-sensitively, and a null name is answered with null instead of being
    // compared.
    EXPECT_EQ(root->GetChild("Plugin"), nullptr);
    EXPECT_EQ(root->GetChild(nullptr), nullptr);

    IConfigObject* args = plugin->GetChild("args");
    ASSERT_NE(args, nullptr);
    EXPECT_STREQ(args->GetAttr("queue"), "40");
    ASSERT_NE(args->GetAttr("empty"), nullptr);
    EXPECT_STREQ(args->GetAttr("empty"), "");
}

TEST(ConfigDocument, TraversalSeesElementsOnly) {
    auto document = ConfigDocument::FromString(kXml);
    EXPECT_EQ(ChildNames(document->Root()), (std::vector<std::string>{"plugin", "plugin", "pub"}));
    // The first plugin holds args, then loose text, then transforms, so NextSibling has to step
    // over the text. In transforms the CDATA section comes before item, so there it is FirstChild
    // that has to skip.
    EXPECT_EQ(ChildNames(document->At("plugin")), (std::vector<std::string>{"args", "transforms"}));
    EXPECT_EQ(ChildNames(document->At("plugin/transforms")), (std::vector<std::string>{"item"}));
    EXPECT_EQ(document->At("plugin/args")->FirstChild(), nullptr);
    EXPECT_EQ(document->Root()->NextSibling(), nullptr);
}

// Three routes lead to the same transforms element: lookup by name, walking, and a path. They are
// compared by address, because callers may keep a node pointer and compare it with one obtained
// another way.
TEST(ConfigDocument, SameElementAlwaysGivesSamePointer) {
    auto document = ConfigDocument::FromString(kXml);
    ConfigNode* byChild = document->Root()->GetChild("plugin")->GetChild("transforms");
    // The walk goes from the root to the first plugin, past the XML comment, then to args, and
    // then to its sibling transforms.
    ConfigNode* byWalk = document->Root()->FirstChild()->FirstChild()->NextSibling();
    ConfigNode* byPath = document->At("plugin/transforms");
    EXPECT_EQ(byChild, byWalk);
    EXPECT_EQ(byChild, byPath);
    EXPECT_EQ(byChild->FirstChild()->parent(), byChild);
    // NodeOf goes the other way, from the parser's element to its node, and must find the existing
    // node instead of making a second one.
    EXPECT_EQ(document->NodeOf(byChild->element()), byChild);
    EXPECT_EQ(document->Root()->parent(), nullptr);
}

// The first node and its attribute text are fetched before the other 1999 nodes exist. Storage
// that moved its nodes while growing would leave both pointers dangling.
TEST(ConfigDocument, PointersStayValidWhileManyMoreNodesAreMade) {
    std::string xml = "<root>";
    for (int i = 0; i < 2000; ++i) xml += "<n i=\"" + std::to_string(i) + "\"/>";
    xml += "</root>";
    auto document = ConfigDocument::FromString(xml);
    ConfigNode* first = document->Root()->FirstChild();
    const char* attribute = first->GetAttr("i");
    int count = 0;
    for (ConfigNode* node = first; node != nullptr; node = node->NextSibling()) ++count;
    EXPECT_EQ(count, 2000);
    EXPECT_EQ(document->Root()->FirstChild(), first);
    // EXPECT_EQ on two char pointers compares addresses, so this checks that the text has not
    // moved. The EXPECT_STREQ after it checks the content.
    EXPECT_EQ(first->GetAttr("i"), attribute);
    EXPECT_STREQ(attribute, "0");
}

// Nodes are made on first use, so threads that walk a fresh tree at once all
// make nodes: each must still see one node per element and every text.
TEST(ConfigDocument, ThreadsWalkingAFreshTreeAtOnceSeeTheSameNodes) {
    constexpr int kElements = 500;
    constexpr int kThreads = 8;
    std::string xml = "<root>";
    for (int i = 0; i < kElements; ++i) xml += "<n i=\"" + std::to_string(i) + "\"><leaf/></n>";
    xml += "</root>";
    auto document = ConfigDocument::FromString(xml);

    // Each thread writes only to its own slot of seen and wrongTexts. Both vectors get their full
    // size before the first thread starts, so no lock is needed and no slot moves.
    std::vector<std::vector<ConfigNode*>> seen(kThreads);
    std::vector<int> wrongTexts(kThreads, 0);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The index t is captured by value because the loop changes it while threads start. The
        // rest is captured by reference, which holds because the threads are joined before those
        // locals go away.
        threads.emplace_back([&, t] {
            // A start barrier: each thread counts itself in and spins until all 8 have arrived.
            // Without it the first thread could finish the walk before the others begin, and nodes
            // would not be made concurrently.
            ready.fetch_add(1);
            while (ready.load() < kThreads) std::this_thread::yield();
            int i = 0;
            for (ConfigNode* node = document->Root()->FirstChild(); node != nullptr; node = node->NextSibling(), ++i) {
                seen[t].push_back(node);
                seen[t].push_back(node->GetChild("leaf"));
                const char* text = node->GetAttr("i");
                if (text == nullptr || std::to_string(i) != text) ++wrongTexts[t];
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) {
        SCOPED_TRACE("thread " + std::to_string(t));
        EXPECT_EQ(wrongTexts[t], 0);
        // Each element adds two pointers, the node and its leaf, so 500 elements give 1000
        // entries. The assertion comes first so that a walk that ended early is reported as a
        // wrong size.
        ASSERT_EQ(seen[t].size(), 2u * kElements);
        EXPECT_EQ(seen[t], seen[0]);
    }
    // A leaf missed by all threads alike would still compare equal between them, so nulls are
    // counted separately.
    EXPECT_EQ(std::count(seen[0].begin(), seen[0].end(), nullptr), 0);
}

// Three releases against two AddRefs would destroy an ordinary reference-counted object. Here the
// calls are only counted, and the node stays usable because its lifetime belongs to the document.
TEST(ConfigDocument, ReferencesAreCountedAndFreeNothing) {
    auto document = ConfigDocument::FromString(kXml);
    IConfigObject* plugin = document->At("plugin");
    plugin->AddRef();
    plugin->AddRef();
    plugin->Release();
    plugin->Release();
    plugin->Release();
    auto* node = static_cast<ConfigNode*>(plugin);
    EXPECT_EQ(node->addRefCount(), 2);
    EXPECT_EQ(node->releaseCount(), 3);
    EXPECT_STREQ(plugin->GetAttr("name"), "first");
    EXPECT_EQ(document->At("plugin"), plugin);
    // Starts as a non-null value, its own address, so that the null found afterwards must have
    // been written by QueryInterface.
    void* out = &out;
    EXPECT_EQ(plugin->QueryInterface("com.quarnel.tiber.config", &out), 0);
    EXPECT_EQ(out, nullptr);
}

TEST(ConfigDocument, NodesKnowTheirLines) {
    auto document = ConfigDocument::FromString(kXml);
    EXPECT_EQ(document->Root()->line(), 2);
    EXPECT_EQ(document->At("plugin")->line(), 4);
    EXPECT_EQ(document->At("plugin/args")->line(), 5);
    EXPECT_EQ(document->At("plugin/transforms/item")->line(), 7);
    EXPECT_EQ(document->Root()->FirstChild()->NextSibling()->line(), 9);
    EXPECT_EQ(document->At("pub")->line(), 10);
}

// Paths start below the root and leave out its name, so an empty path means the root itself. A
// step that finds nothing ends the lookup with null, whether it is the last step or an earlier
// one.
TEST(ConfigDocument, PathLookup) {
    auto document = ConfigDocument::FromString(kXml);
    EXPECT_EQ(document->At(""), document->Root());
    EXPECT_EQ(document->At("pub"), document->Root()->GetChild("pub"));
    EXPECT_EQ(document->At("plugin/nothing"), nullptr);
    EXPECT_EQ(document->At("nothing/args"), nullptr);
}

// What an attribute value written by XmlAttributeValue reads back as: every
// text whole, the characters a parser would take as markup or turn into
// spaces included.
TEST(XmlAttributeValue, ReadsBackAsTheText) {
    const std::string texts[] = {
        "",
        "plain",
        "a & b",
        "<tag>",
        "say \"hi\"",
        "it's",
        "tab\there",
        "two\nlines",
        "carriage\rreturn",
        "&amp; as text",
        "\xC3\xA9t\xC3\xA9",
        " lead & trail ",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        auto document = ConfigDocument::FromString("<e v=\"" + host::XmlAttributeValue(text) + "\"/>");
        const char* read = document->Root()->GetAttr("v");
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(read, text);
    }
}

// A malformed text and the position, counted from 1, where the parser must report the error.
struct BrokenCase {
    const char* xml;
    int line;
    int column;
};

class ConfigDocumentBrokenXml : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(ConfigDocumentBrokenXml, ErrorNamesSourceLineAndColumn) {
    try {
        ConfigDocument::FromString(GetParam().xml);
        // Reached only if parsing did not throw. FAIL records the failure and returns from the
        // test.
        FAIL() << "no error for: " << GetParam().xml;
    } catch (const ConfigError& error) {
        EXPECT_EQ(error.source(), "<string>");
        EXPECT_EQ(error.line(), GetParam().line);
        EXPECT_EQ(error.column(), GetParam().column);
        EXPECT_FALSE(error.description().empty());
        const std::string expected =
            "<string>:" + std::to_string(GetParam().line) + ":" + std::to_string(GetParam().column) + ": ";
        // Searching backwards from position 0 can match only at the very start, so this is a
        // prefix test. For the first case the message must begin with "<string>:3:3: ".
        EXPECT_EQ(std::string(error.what()).rfind(expected, 0), 0u) << error.what();
    }
}

// Columns point at the offending token, not at the start of its tag. In "</a>" the name begins at
// column 3. In "<b x=1/>" the unquoted value is at column 6. In "   <b></c>" the wrong closing
// name is at column 9. An empty text is reported at 1:1.
INSTANTIATE_TEST_SUITE_P(Inputs, ConfigDocumentBrokenXml,
                         ::testing::Values(BrokenCase{"<a>\n  <b>\n</a>\n", 3, 3},
                                           BrokenCase{"<a>\n<b x=1/>\n</a>", 2, 6},
                                           BrokenCase{"<a>\n\n\n   <b></c>\n</a>", 4, 9}, BrokenCase{"", 1, 1}));

class ConfigDocumentFile : public ::testing::Test {
protected:
    void Write(const std::string& text) { scratch_.Write("host.xml", text); }
    tiber_test::ScratchDir scratch_;
    // Must stay declared after scratch_: members are initialized in declaration order, and this
    // initializer calls scratch_.File.
    std::string path_ = scratch_.File("host.xml");
};

TEST_F(ConfigDocumentFile, LoadsFromFile) {
    Write(kXml);
    auto document = ConfigDocument::FromFile(path_);
    EXPECT_EQ(document->source(), path_);
    EXPECT_STREQ(document->At("plugin/args")->GetAttr("queue"), "40");
    EXPECT_EQ(document->At("pub")->line(), 10);
}

TEST_F(ConfigDocumentFile, ParseErrorNamesTheFile) {
    Write("<a>\n  <b>\n</a>\n");
    try {
        ConfigDocument::FromFile(path_);
        FAIL() << "no error";
    } catch (const ConfigError& error) {
        EXPECT_EQ(error.source(), path_);
        EXPECT_EQ(error.line(), 3);
        EXPECT_EQ(std::string(error.what()).rfind(path_ + ":3:", 0), 0u) << error.what();
    }
}

TEST_F(ConfigDocumentFile, MissingFileIsAnErrorWithoutPosition) {
    try {
        ConfigDocument::FromFile(path_ + ".absent");
        FAIL() << "no error";
    } catch (const ConfigError& error) {
        EXPECT_EQ(error.source(), path_ + ".absent");
        EXPECT_EQ(error.line(), 0);
        EXPECT_NE(std::string(error.what()).find(path_ + ".absent: "), std::string::npos);
    }
}

// A directory used to read as an empty text: "No document element found".
TEST_F(ConfigDocumentFile, DirectoryIsNamedAsOne) {
    try {
        ConfigDocument::FromFile(scratch_.path());
        FAIL() << "no error";
    } catch (const ConfigError& error) {
        EXPECT_EQ(error.line(), 0);
        // The description holds only the reason. The path belongs to source() and what(), so an
        // exact comparison works here.
        EXPECT_EQ(error.description(), "is a directory");
    }
}

}  // namespace
