// The module's service object and its two facets as a host meets them: which
// object answers which identifier, references, configuration nodes, and the
// control codes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "host/config.h"
#include "support/module_fixture.h"
#include "support/results.h"

namespace {

using tiber_test::FacetDone;
using tiber_test::Found;
using tiber_test::InitSucceeded;
using tiber_test::ModuleService;
using tiber_test::NotFound;

// A service and its two facets are separate objects at different addresses, and the tests reach
// one from another by identifier. The service leads to both facets; a facet leads to itself and
// back to the service, but not to the other facet. The remaining tests check that reference calls
// and control codes leave the service working, and that configuration nodes are counted correctly
// over a service's whole life.
TEST(ModuleFacets, EachObjectAnswersItsOwnIdentifiers) {
    ModuleService service;
    ASSERT_NE(service.service(), nullptr);
    ASSERT_NE(service.ioc(), nullptr);
    ASSERT_NE(service.manager(), nullptr);
    IKnown* self = service.known();
    IKnown* ioc = service.ioc();
    IKnown* manager = service.manager();
    EXPECT_EQ(static_cast<void*>(service.service()), static_cast<void*>(self));
    EXPECT_NE(static_cast<void*>(ioc), static_cast<void*>(self));
    EXPECT_NE(static_cast<void*>(manager), static_cast<void*>(ioc));

    struct Case {
        IKnown* asked;
        const char* id;
        void* expected;  // null: not found
    };
    // Identifiers match exactly: a change of case or a trailing space is enough for the query to
    // find nothing.
    const Case cases[] = {
        {self, "com.quarnel.tiber.messageservice", self},
        {self, "chgerrinfo", self},
        {self, "com.quarnel.tiber.IoC", ioc},
        {self, "com.quarnel.tiber.Manager", manager},
        {ioc, "chgerrinfo", self},
        {ioc, "com.quarnel.tiber.IoC", ioc},
        {ioc, "com.quarnel.tiber.Manager", nullptr},
        {ioc, "com.quarnel.tiber.messageservice", nullptr},
        {manager, "chgerrinfo", self},
        {manager, "com.quarnel.tiber.Manager", manager},
        {manager, "com.quarnel.tiber.IoC", nullptr},
        {manager, "com.quarnel.tiber.messageservice", nullptr},
        {self, "CHGERRINFO", nullptr},
        {self, "chgerrinfo ", nullptr},
        {self, "com.quarnel.tiber.ioc", nullptr},
        {self, "", nullptr},
        {self, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id != nullptr ? c.id : "(null)");
        // Starts as a non-null pointer, so that a null afterwards proves the failed query cleared
        // it rather than left it as it was.
        void* out = &out;
        EXPECT_THAT(c.asked->QueryInterface(c.id, &out), c.expected != nullptr ? Found() : NotFound());
        EXPECT_EQ(out, c.expected);
    }
}

TEST(ModuleFacets, ReleasingAFacetLeavesTheServiceUsable) {
    ModuleService service;
    ASSERT_THAT(service.Start(), InitSucceeded());
    // Neither Release may tear down the facet or the service behind it; the Add and Table below
    // would fail if one did.
    EXPECT_THAT(service.ioc()->Release(), FacetDone());
    EXPECT_THAT(service.manager()->Release(), FacetDone());
    EXPECT_THAT(service.known()->AddRef(), FacetDone());
    EXPECT_EQ(service.Add("3", "three"), "successful");
    EXPECT_EQ(service.Table(), (std::vector<tiber_test::TableRow>{{3, "three"}}));
}

TEST(ModuleFacets, ConfigurationNodesAreReferencedOnceAndNeverReleased) {
    // The documents are declared outside the block so that their counts can still be read after
    // the service is destroyed.
    auto pub = host::ConfigDocument::FromString(tiber_test::kPubXml);
    auto plugin = host::ConfigDocument::FromString("<plugin/>");
    auto ignored = host::ConfigDocument::FromString("<other/>");
    {
        ModuleService service;
        EXPECT_THAT(service.ioc()->SetConfigObject("pub", pub->Root()), FacetDone());
        EXPECT_THAT(service.ioc()->SetConfigObject("plugin", plugin->Root()), FacetDone());
        // The key is case-sensitive. An unknown key gets the same answer as a known one, and only
        // the count of 0 below shows that the node was not taken.
        EXPECT_THAT(service.ioc()->SetConfigObject("Plugin", ignored->Root()), FacetDone());
        service.UseFactory();
        ASSERT_THAT(service.Init(), InitSucceeded());
    }
    // The one reference is taken on the way in; neither Init nor the end of the service adds to it
    // or gives it back.
    EXPECT_EQ(pub->Root()->addRefCount(), 1);
    EXPECT_EQ(plugin->Root()->addRefCount(), 1);
    EXPECT_EQ(ignored->Root()->addRefCount(), 0);
    EXPECT_EQ(pub->Root()->releaseCount() + plugin->Root()->releaseCount(), 0);
}

TEST(ModuleFacets, ControlAnswersOneForEveryCode) {
    ModuleService service;
    ASSERT_THAT(service.Start(), InitSucceeded());
    // Codes on both sides of 1 to 4 are included, so the answer does not depend on the code being
    // in that range.
    for (int32_t code : {1, 2, 3, 4, 0, 5, -1}) {
        EXPECT_THAT(service.manager()->Control(code, 0, 0), FacetDone()) << code;
    }
    // Shows that none of the codes stopped the service from taking changes.
    EXPECT_EQ(service.Add("1", "still answers"), "successful");
}

}  // namespace
