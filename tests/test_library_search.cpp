// Where a module's library file is found: a path from the configuration's
// own directory, a library name in the first search directory that holds
// it, and every place looked named when it is in none.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/config.h"
#include "refhost/error.h"
#include "refhost/host_config.h"
#include "refhost/library_search.h"
#include "support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

using refhost::LibrarySearch;

// A configuration file in the scratch directory whose one module, on line
// 2, names its library by `attribute` ("library" or "path").
class ResolveLibrary : public testing::Test {
protected:
    refhost::HostConfig Config(const std::string& attribute, const std::string& value) {
        return refhost::HostConfig::Parse(host::ConfigDocument::FromString(
            "<host><common/>\n<module name=\"m\" entry=\"E\" " + attribute + "=\"" + value + "\"/></host>",
            m_scratch.File("host.xml")));
    }
    // Creates missing parents too and accepts a directory that is already there, so a nested name
    // such as a/m.mod works in one call.
    std::string Dir(const std::string& name) {
        fs::create_directories(m_scratch.File(name));
        return m_scratch.File(name);
    }
    // make_preferred turns the slashes of a value such as lib/m.mod into the platform's separator,
    // the form in which results are compared.
    std::string Place(const std::string& directory, const std::string& file) {
        return (fs::path(directory) / file).make_preferred().string();
    }
    // What ResolveLibrary answers, or the message it throws.
    std::string Resolve(const refhost::HostConfig& config, const LibrarySearch& search) {
        // Success and failure both come back as text, so a test compares either with EXPECT_EQ; an
        // exception of another type escapes and fails the test.
        try {
            return refhost::ResolveLibrary(config, config.modules().at(0), search);
        } catch (const refhost::Error& error) {
            return error.what();
        }
    }

    tiber_test::ScratchDir m_scratch;
};

TEST_F(ResolveLibrary, FindsANameInTheFirstDirectoryThatHoldsItsFile) {
    const std::string a = Dir("a");
    const std::string b = Dir("b");
    const std::string c = Dir("c");
    Dir("a/m.mod");  // a directory of the file's name is not the file
    m_scratch.Write("b/m.mod", "");
    m_scratch.Write("c/m.mod", "");
    m_scratch.Write("c/plain", "");
    // Directories are tried in the order given: b answers before c, though both hold m.mod.
    const LibrarySearch search{{a, b, c}, ".mod"};
    EXPECT_EQ(Resolve(Config("library", "m"), search), Place(b, "m.mod"));
    EXPECT_EQ(Resolve(Config("library", "m.mod"), search), Place(b, "m.mod")) << "a name with the suffix is kept";
    // There is no file called plain in a, so the search goes on to c.
    EXPECT_EQ(Resolve(Config("library", "plain"), LibrarySearch{{a, c}, ""}), Place(c, "plain"));
}

TEST_F(ResolveLibrary, NamesEveryPlaceItLookedWhenTheNameIsInNone) {
    const std::string a = Dir("a");
    const std::string b = Dir("b");
    const std::string where = m_scratch.File("host.xml") + ":2: module 'm': ";
    EXPECT_EQ(Resolve(Config("library", "x"), LibrarySearch{{a, b}, ".mod"}),
              where + "library 'x.mod' not found; looked for " + Place(a, "x.mod") + ", " + Place(b, "x.mod") +
                  " (to look elsewhere, give --module-dir DIR or set TIBER_MODULE_DIR; path=\"FILE\" names the "
                  "file itself)");
    // With no directory at all there is no place to list, so the message has its own wording.
    EXPECT_EQ(Resolve(Config("library", "x"), LibrarySearch{{}, ".mod"}),
              where +
                  "library 'x.mod' not found: no directory to search (give --module-dir or set "
                  "TIBER_MODULE_DIR)");
}

TEST_F(ResolveLibrary, APathStartsFromTheConfigurationsDirectory) {
    m_scratch.Write("lib/m.mod", "");
    const std::string lib = m_scratch.File("lib");
    // The search has no directories, so the file can only be found from the directory of host.xml.
    EXPECT_EQ(Resolve(Config("path", "lib/m.mod"), LibrarySearch{}), Place(m_scratch.path(), "lib/m.mod"));
    EXPECT_EQ(Resolve(Config("path", Place(lib, "m.mod")), LibrarySearch{{Dir("elsewhere")}, ".mod"}),
              Place(lib, "m.mod"))
        << "an absolute path is taken as it is, and no directory is searched";

    const std::string missing = Place(m_scratch.path(), "lib/none.mod");
    // The message gives both the full path tried and the path as the configuration wrote it.
    EXPECT_EQ(Resolve(Config("path", "lib/none.mod"), LibrarySearch{}),
              m_scratch.File("host.xml") + ":2: module 'm': library file " + refhost::Quoted(missing) +
                  " does not exist (path='lib/none.mod', relative to the configuration's directory)");
    // lib does exist, so a check for mere existence would accept it.
    EXPECT_NE(Resolve(Config("path", "lib"), LibrarySearch{}).find("does not exist"), std::string::npos)
        << "a directory is not a library file";
}

}  // namespace
