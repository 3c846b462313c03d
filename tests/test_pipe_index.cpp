// PipeIndex against the rule it replaces: a walk of the pipe list in list
// order, stopping at the first pipe whose child is the sender (destination:
// its father) or whose father is the sender and whose child name equals the
// destination name (destination: its child). Random wirings with repeated
// services, repeated and empty names, names past 261 bytes, and services
// that are father and child at once; then the same through the built module.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "chg_errinfo/pipe_index.h"
#include "host/endpoint.h"
#include "host/message.h"
#include "support/module_fixture.h"

namespace {

using chgerrinfo::PipeIndex;

struct Pipe {
    IMessageService* father;
    IMessageService* child;
    std::string childName;  // as stored: at most 261 bytes
};

std::string Stored(const std::string& name) {
    return name.substr(0, PipeIndex::kMaxName);
}

// The list-order walk.
IMessageService* Walk(const std::vector<Pipe>& pipes, IMessageService* sender, const std::string& destination) {
    if (sender == nullptr) return nullptr;
    const std::string name = Stored(destination);
    for (const Pipe& pipe : pipes) {
        if (sender == pipe.child) return pipe.father;
        if (sender == pipe.father && pipe.childName == name) return pipe.child;
    }
    return nullptr;
}

// Names that collide in every way that matters: equal, empty, differing in
// the last byte, differing only past byte 261, and prefixes of each other.
std::vector<std::string> NamePool() {
    const std::string longA = std::string(261, 'x');
    return {"",
            "a",
            "b",
            "ab",
            "abcdefgh",
            "abcdefghi",
            "abcdefgX",
            std::string(16, 'q'),
            longA,
            longA + "tail",
            longA + "other",
            std::string(260, 'x'),
            std::string(300, 'x')};
}

struct Services {
    explicit Services(int count) {
        for (int i = 0; i < count; ++i) endpoints.push_back(std::make_unique<host::Endpoint>("s" + std::to_string(i)));
    }
    IMessageService* operator[](std::size_t i) const { return endpoints[i].get(); }
    std::size_t size() const { return endpoints.size(); }
    std::vector<std::unique_ptr<host::Endpoint>> endpoints;
};

// Every sender (each service, a stranger, null) with every pool name and a
// name no pipe has, compared with the walk.
void ExpectSameAsWalk(const PipeIndex& index, const std::vector<Pipe>& pipes, const Services& services,
                      const std::vector<std::string>& names, const std::string& context) {
    host::Endpoint stranger("stranger");
    std::vector<IMessageService*> senders{nullptr, &stranger};
    for (std::size_t i = 0; i < services.size(); ++i) senders.push_back(services[i]);
    std::vector<std::string> destinations = names;
    destinations.push_back("no such child");
    for (IMessageService* sender : senders) {
        for (const std::string& destination : destinations) {
            ASSERT_EQ(index.Find(sender, destination.c_str()), Walk(pipes, sender, destination))
                << context << ", destination of " << destination.size() << " bytes \"" << destination.substr(0, 12)
                << "\"";
        }
    }
}

TEST(PipeIndex, EmptyIndexFindsNothing) {
    PipeIndex index;
    host::Endpoint a("a");
    EXPECT_EQ(index.Find(&a, "a"), nullptr);
    EXPECT_EQ(index.Find(nullptr, nullptr), nullptr);
}

TEST(PipeIndex, NullDestinationReadsAsEmptyName) {
    PipeIndex index;
    host::Endpoint father("f"), unnamed("");
    index.Add(&father, &unnamed, "");
    EXPECT_EQ(index.Find(&father, nullptr), &unnamed);
    EXPECT_EQ(index.Find(&father, ""), &unnamed);
    EXPECT_EQ(index.Find(&father, "x"), nullptr);
}

TEST(PipeIndex, ClearForgetsEveryPipeAndAddWorksAgain) {
    PipeIndex index;
    host::Endpoint father("f"), child("c");
    index.Add(&father, &child, "c");
    index.Clear();
    EXPECT_EQ(index.Find(&child, "c"), nullptr);
    EXPECT_EQ(index.Find(&father, "c"), nullptr);
    index.Add(&child, &father, "f");
    EXPECT_EQ(index.Find(&father, "c"), &child);
    EXPECT_EQ(index.Find(&child, "f"), &father);
}

TEST(PipeIndex, FatherWithOneOrTwoChildrenMatchesEveryNameExactly) {
    // One named route is compared directly, more go through the hash table:
    // both must match exactly the names the walk matches (prefixes, names
    // one byte longer or shorter, equal up to byte 261 only).
    const std::vector<std::string> pool = NamePool();
    for (std::size_t children = 1; children <= 2; ++children) {
        for (std::size_t first = 0; first < pool.size(); ++first) {
            Services services(3);
            PipeIndex index;
            std::vector<Pipe> pipes;
            for (std::size_t c = 0; c < children; ++c) {
                const std::string& name = pool[(first + c * 5) % pool.size()];
                pipes.push_back(Pipe{services[0], services[1 + c], Stored(name)});
                index.Add(pipes.back().father, pipes.back().child, pipes.back().childName.c_str());
            }
            ExpectSameAsWalk(
                index, pipes, services, pool,
                std::to_string(children) + " children, first named from pool entry " + std::to_string(first));
        }
    }
}

struct Wiring {
    const char* name;
    int services;
    int pipes;
    int names;  // how many names of the pool are drawn from
    int rounds;
};

void PrintTo(const Wiring& w, std::ostream* os) {
    *os << w.name;
}

class PipeIndexRandom : public testing::TestWithParam<Wiring> {};

TEST_P(PipeIndexRandom, AgreesWithTheListOrderWalk) {
    const Wiring& w = GetParam();
    const std::vector<std::string> pool = NamePool();
    const std::vector<std::string> names(pool.begin(), pool.begin() + w.names);
    std::mt19937 random(20141028u + static_cast<unsigned>(w.services * 131 + w.pipes));
    Services services(w.services);
    std::uniform_int_distribution<std::size_t> anyService(0, services.size() - 1);
    std::uniform_int_distribution<std::size_t> anyName(0, names.size() - 1);

    for (int round = 0; round < w.rounds; ++round) {
        PipeIndex index;
        std::vector<Pipe> pipes;
        for (int p = 0; p < w.pipes; ++p) {
            const Pipe pipe{services[anyService(random)], services[anyService(random)], Stored(names[anyName(random)])};
            pipes.push_back(pipe);
            index.Add(pipe.father, pipe.child, pipe.childName.c_str());
        }
        ExpectSameAsWalk(index, pipes, services, names, std::string(w.name) + " round " + std::to_string(round));
    }
}

// Few services and many pipes: every service is father and child of many
// pipes, so nearly every rule interaction happens. Many services: long
// probe chains and growth of the tables.
const Wiring kWirings[] = {
    {"OneServiceAlone", 1, 4, 3, 20},           {"TwoServicesManyPipes", 2, 12, 4, 60},
    {"FewServicesFewNames", 4, 16, 2, 80},      {"FewServicesAllNames", 5, 30, 13, 60},
    {"ManyServicesLongNames", 40, 120, 13, 20}, {"WideFan", 300, 1000, 13, 2},
};

INSTANTIATE_TEST_SUITE_P(Wirings, PipeIndexRandom, testing::ValuesIn(kWirings),
                         [](const testing::TestParamInfo<Wiring>& c) { return std::string(c.param.name); });

TEST(PipeIndex, OneFatherWithAThousandChildrenReachesEach) {
    // Children named alike in their first 261 bytes are one name: only the
    // first pipe of each such name is reachable.
    PipeIndex index;
    std::vector<Pipe> pipes;
    Services services(1001);
    for (std::size_t i = 1; i < services.size(); ++i) {
        const std::string name = i % 100 == 0 ? std::string(270, 'n') + std::to_string(i) : "child" + std::to_string(i);
        pipes.push_back(Pipe{services[0], services[i], Stored(name)});
        index.Add(services[0], services[i], pipes.back().childName.c_str());
    }
    for (std::size_t i = 1; i < services.size(); ++i) {
        const std::string& name = pipes[i - 1].childName;
        ASSERT_EQ(index.Find(services[0], name.c_str()), Walk(pipes, services[0], name)) << i;
        ASSERT_EQ(index.Find(services[i], "x"), services[0]) << i;
    }
    EXPECT_EQ(index.Find(services[0], (std::string(270, 'n') + "else").c_str()), services[100]);
}

// ---------------------------------------------------------------------------
// Destinations that end where readable memory ends.

// Two pages, the second one made inaccessible: a text whose terminator is
// the first page's last byte is followed by memory where any read faults.
class PageEnd {
public:
    PageEnd() {
#if defined(_WIN32)
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        m_page = info.dwPageSize;
        m_base = static_cast<char*>(VirtualAlloc(nullptr, 2 * m_page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        DWORD old = 0;
        m_ready = m_base != nullptr && VirtualProtect(m_base + m_page, m_page, PAGE_NOACCESS, &old) != 0;
#else
        m_page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        void* mapped = mmap(nullptr, 2 * m_page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        m_base = mapped != MAP_FAILED ? static_cast<char*>(mapped) : nullptr;
        m_ready = m_base != nullptr && mprotect(m_base + m_page, m_page, PROT_NONE) == 0;
#endif
    }
    ~PageEnd() {
        if (m_base == nullptr) return;
#if defined(_WIN32)
        VirtualFree(m_base, 0, MEM_RELEASE);
#else
        munmap(m_base, 2 * m_page);
#endif
    }
    PageEnd(const PageEnd&) = delete;
    PageEnd& operator=(const PageEnd&) = delete;

    bool ready() const {
        return m_ready;
    }
    // `text` written so that its terminator is the page's last byte.
    const char* AtEnd(const std::string& text) {
        char* start = m_base + m_page - text.size() - 1;
        std::memset(m_base, 'z', m_page);
        std::memcpy(start, text.c_str(), text.size() + 1);
        return start;
    }

private:
    std::size_t m_page = 0;
    char* m_base = nullptr;
    bool m_ready = false;
};

TEST(PipeIndex, DestinationsEndingAtAnUnreadablePageAreComparedWithoutReadingPastThem) {
    // Every stored length the word compare covers and the first it does not
    // (16 bytes and more go to the exact compare), and the longest; each
    // destination is the name, one byte shorter or longer, its last byte
    // changed, or empty, so that each one ends 1 to 263 bytes before the
    // unreadable page, at every distance the two 8-byte words can reach.
    std::vector<std::string> names;
    for (std::size_t length = 0; length <= 18; ++length) {
        std::string name;
        for (std::size_t i = 0; i < length; ++i) name += static_cast<char>('a' + i);
        names.push_back(name);
    }
    names.push_back(std::string(PipeIndex::kMaxName, 'x'));
    PageEnd page;
    ASSERT_TRUE(page.ready());
    Services services(3);
    for (const std::string& name : names) {
        // One child: the first route decides; two: a miss of the first goes
        // on to the second.
        for (std::size_t children = 1; children <= 2; ++children) {
            PipeIndex index;
            std::vector<Pipe> pipes{Pipe{services[0], services[1], name}};
            if (children == 2) pipes.push_back(Pipe{services[0], services[2], Stored(name + "2")});
            for (const Pipe& pipe : pipes) index.Add(pipe.father, pipe.child, pipe.childName.c_str());
            std::vector<std::string> destinations{name, name + "2", name + "!", ""};
            if (!name.empty()) {
                destinations.push_back(name.substr(0, name.size() - 1));
                destinations.push_back(name.substr(0, name.size() - 1) + "?");
            }
            for (const std::string& destination : destinations) {
                for (IMessageService* sender : {services[0], services[1]}) {
                    ASSERT_EQ(index.Find(sender, page.AtEnd(destination)), Walk(pipes, sender, destination))
                        << name.size() << "-byte name, " << children << " children, destination \"" << destination
                        << "\"";
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Through the built module: wiring calls in random order (children named
// "ospf" ignored, a father without a pending child ignored, a second child
// replacing the pending one), then one message per sender and destination.

struct ModuleModel {
    std::vector<Pipe> pipes;
    IMessageService* pendingChild = nullptr;
    std::string pendingName;
};

TEST(PipeIndexInModule, RelayGoesWhereTheWalkGoes) {
    const std::vector<std::string> pool = NamePool();
    std::mt19937 random(7u);
    for (int round = 0; round < 12; ++round) {
        host::ReleaseLog log;
        Services services(6);
        host::Endpoint ospf("ospf");
        // Names with duplicates and an empty one; set before wiring.
        for (std::size_t i = 0; i < services.size(); ++i) {
            services.endpoints[i]->SetServiceName(pool[random() % 6].c_str());
        }
        tiber_test::ModuleService module;
        ASSERT_EQ(module.Start(), 0);
        ModuleModel model;
        for (int step = 0; step < 24; ++step) {
            const std::size_t pick = random() % (services.size() + 1);
            IMessageService* service = pick == services.size() ? static_cast<IMessageService*>(&ospf) : services[pick];
            const std::string name = service->GetServiceName();
            if (random() % 2 == 0) {
                module.service()->SetChild(service);
                if (name != "ospf") {
                    model.pendingChild = service;
                    model.pendingName = Stored(name);
                }
            } else {
                module.service()->SetFather(service);
                if (model.pendingChild != nullptr) {
                    model.pipes.push_back(Pipe{service, model.pendingChild, model.pendingName});
                    model.pendingChild = nullptr;
                }
            }
        }
        // Later renames change nothing: a pipe keeps its names.
        services.endpoints[0]->SetServiceName("renamed");

        std::vector<std::string> destinations(pool.begin(), pool.begin() + 6);
        destinations.push_back("renamed");
        for (std::size_t s = 0; s <= services.size(); ++s) {
            IMessageService* sender = s == services.size() ? static_cast<IMessageService*>(&ospf) : services[s];
            for (const std::string& destination : destinations) {
                IMessageService* expected = Walk(model.pipes, sender, destination);
                std::vector<std::size_t> before;
                for (std::size_t i = 0; i < services.size(); ++i) before.push_back(services.endpoints[i]->postCount());
                const std::size_t ospfBefore = ospf.postCount();
                module.Post(tiber_test::RelayMessage(&log, destination, 0, std::nullopt), sender);
                for (std::size_t i = 0; i < services.size(); ++i) {
                    ASSERT_EQ(services.endpoints[i]->postCount() - before[i], expected == services[i] ? 1u : 0u)
                        << "round " << round << ", sender " << s << ", destination \"" << destination << "\"";
                }
                ASSERT_EQ(ospf.postCount() - ospfBefore, expected == &ospf ? 1u : 0u);
            }
        }
        module.service()->JoinNeighbours();
        const std::size_t released = log.count();
        module.Post(tiber_test::RelayMessage(&log, destinations[1], 0, std::nullopt), services[1]);
        EXPECT_EQ(log.count(), released + 1) << "after unwiring every message is unroutable";
    }
}

}  // namespace
