// Matchers for the result codes of the host interfaces. A code means
// something only for the operation that returned it: 1 is "done" for a
// facet operation and "failure" for OnInit, 0 is "success" for wiring and
// "not found" for a facet lookup. Each matcher names the meaning it expects,
// and a failure prints what the code it got means for the same operation:
// InitFailed() given 0 says "Expected: is 1 (OnInit: failure)" and
// "0 is OnInit: success".
#ifndef TESTS_SUPPORT_RESULTS_H
#define TESTS_SUPPORT_RESULTS_H

#include <gmock/gmock.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace tiber_test {

// The codes one kind of operation returns, and what each means.
struct ResultCodes {
    const char* operation;
    std::vector<std::pair<int32_t, const char*>> meanings;

    std::string Meaning(int32_t code) const {
        for (const auto& meaning : meanings) {
            if (meaning.first == code) return std::string(operation) + ": " + meaning.second;
        }
        return std::string(operation) + ": no meaning (an unexpected code)";
    }
};

// Wiring and life-cycle operations (SetFather, SetChild, JoinNeighbours,
// OnStart, OnStop) and PostMsg on the service.
inline const ResultCodes& WiringCodes() {
    static const ResultCodes codes{"wiring", {{0, "success"}}};
    return codes;
}
// OnInit, also as a host reaches it (Control(1) aside).
inline const ResultCodes& InitCodes() {
    static const ResultCodes codes{"OnInit", {{0, "success"}, {1, "failure"}}};
    return codes;
}
// QueryInterface: a facet lookup.
inline const ResultCodes& LookupCodes() {
    static const ResultCodes codes{"facet lookup", {{1, "done (found)"}, {0, "not found"}}};
    return codes;
}
// The other facet operations (SetConfigObject, SetDependService, Control,
// ManagerHook, AddRef, a facet's Release): 1, done or refused alike.
inline const ResultCodes& FacetCodes() {
    static const ResultCodes codes{"facet operation", {{1, "done"}}};
    return codes;
}
// ProcessRequest: the handler's own result, or -1 when no handler is
// registered for the function, the request or answer is null, or the
// handler threw.
inline const ResultCodes& ManagementCodes() {
    static const ResultCodes codes{"management request", {{0, "run"}, {-1, "not run"}}};
    return codes;
}
// ForwardMsg, and a destination's PostMsg as the relay sees it.
inline const ResultCodes& PostCodes() {
    static const ResultCodes codes{"post", {{0, "taken over by the destination"}, {1, "left with the caller"}}};
    return codes;
}

class ResultMatcher : public testing::MatcherInterface<int32_t> {
public:
    ResultMatcher(const ResultCodes& codes, int32_t expected) : m_codes(codes), m_expected(expected) {}

    bool MatchAndExplain(int32_t code, testing::MatchResultListener* listener) const override {
        *listener << code << " is " << m_codes.Meaning(code);
        return code == m_expected;
    }
    void DescribeTo(std::ostream* os) const override {
        *os << "is " << m_expected << " (" << m_codes.Meaning(m_expected) << ")";
    }
    void DescribeNegationTo(std::ostream* os) const override {
        *os << "is not " << m_expected << " (" << m_codes.Meaning(m_expected) << ")";
    }

private:
    const ResultCodes& m_codes;
    int32_t m_expected;
};

inline testing::Matcher<int32_t> ResultIs(const ResultCodes& codes, int32_t expected) {
    return testing::MakeMatcher(new ResultMatcher(codes, expected));
}

inline testing::Matcher<int32_t> Succeeded() {
    return ResultIs(WiringCodes(), 0);
}
inline testing::Matcher<int32_t> InitSucceeded() {
    return ResultIs(InitCodes(), 0);
}
inline testing::Matcher<int32_t> InitFailed() {
    return ResultIs(InitCodes(), 1);
}
inline testing::Matcher<int32_t> Found() {
    return ResultIs(LookupCodes(), 1);
}
inline testing::Matcher<int32_t> NotFound() {
    return ResultIs(LookupCodes(), 0);
}
inline testing::Matcher<int32_t> FacetDone() {
    return ResultIs(FacetCodes(), 1);
}
inline testing::Matcher<int32_t> Ran() {
    return ResultIs(ManagementCodes(), 0);
}
inline testing::Matcher<int32_t> NotRun() {
    return ResultIs(ManagementCodes(), -1);
}
inline testing::Matcher<int32_t> TakenOver() {
    return ResultIs(PostCodes(), 0);
}
inline testing::Matcher<int32_t> LeftWithCaller() {
    return ResultIs(PostCodes(), 1);
}

}  // namespace tiber_test

#endif
