// Reports of broken preconditions of the host contract.
//
// A report is one line on standard error naming the expression, the source
// file and the line. The sites are part of the system's observable output and
// stay fixed whatever the code around them becomes, so every site is a
// constant here rather than __FILE__/__LINE__.
#ifndef TIBER_CLASS_DIAGNOSTICS_H
#define TIBER_CLASS_DIAGNOSTICS_H

namespace tiber {

struct DiagSite {
    const char* expression;
    const char* file;
    int line;
};

// Writes "Assertion failed: <expression>, file <file>, line <line>\n" to
// standard error in a single write. Never throws; the caller goes on.
void ReportBrokenPrecondition(const DiagSite& site) noexcept;

namespace diag {
constexpr DiagSite kNoCoPub{"m_lpCoPub", "Class/service_impl", 388};
constexpr DiagSite kNoConfig{"m_lpConfig", "Class/service_impl", 389};
constexpr DiagSite kNoAppName{"lpValue", "Class/service_impl", 404};
constexpr DiagSite kNoAppId{"lpID", "Class/service_impl", 405};
constexpr DiagSite kNoSvrName{"lpValue", "Class/service_impl", 430};
constexpr DiagSite kNoSvrId{"lpID", "Class/service_impl", 431};
constexpr DiagSite kNoMsgFactory{"m_lpMsgFactory", "Class/service_impl", 484};
}  // namespace diag

}  // namespace tiber

#endif
