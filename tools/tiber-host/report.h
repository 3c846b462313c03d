// What `tiber-host` prints: as readable text, or as one JSON object per line
// (--json). Output is deterministic: no addresses, times or build stamps,
// except the modules' build stamps that `--version CONFIG` is asked for.
//
// Text, for `run`:
//   started rewriter: module chgerrinfo, version 20141028
//   line 4: post #1 gateway -> rewriter: 3[0]=1 19[0]=1001 100[2]="backend"
//     delivered #1 to backend from rewriter: 3[0]=1 19[0]=1001 20[0]="..." 100[2]="backend"
//     refused #2 by audit (result 5)
//     unrouted #3: released with no destination
//   line 9: mgr rewriter 2 mf_GetTransformTable: result 0
//     <the answer table>
//   summary: posted 3, delivered 1, refused 1, unrouted 1: every message accounted for
//
// and for `check`:
//   host.xml:12: rewriter: errno 7 repeats line 9: this line's text "b" replaces "a"
//   1 finding(s)
//
// JSON lines carry "event": started, note, post, delivered, refused,
// unrouted, stray, pending, answer, summary (run); transforms (run and mgr
// with --transforms); finding, checked (check); version (--version).
#ifndef TOOLS_TIBER_HOST_REPORT_H
#define TOOLS_TIBER_HOST_REPORT_H

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "host/manager.h"
#include "refhost/config_check.h"
#include "refhost/host.h"
#include "refhost/host_config.h"
#include "refhost/ledger.h"

namespace tiberhost {

// Items as "tag[index]=value ...": integers bare, texts JSON-quoted, an item
// without values as "tag[]".
std::string FormatItems(const refhost::Items& items);

// A listing of the transform table (columns "errno" and "errorinfo") as the
// configuration's section, one <transform> a row:
//   <transforms>
//     <transform errno="1001" error_info="The account is locked."/>
//   </transforms>
// Texts are escaped so that the section loads back to the same table:
// & < > " as entities, tab, line feed and carriage return as character
// references (an XML reader turns them, written plain, into spaces).
// Throws refhost::Error when the answer lacks either column.
std::string TransformsSection(const host::MgrAnswer& listing);

// What a subcommand reports, written by one of two writers: readable text or
// JSON lines. Every method writes complete lines.
class Report {
public:
    virtual ~Report() = default;

    virtual void Started(const std::vector<refhost::ServiceInfo>& services) = 0;
    virtual void Note(int64_t line, const std::string& text) = 0;
    virtual void Posted(int64_t line, uint64_t serial, const std::string& from, const std::string& to,
                        const refhost::Items& items) = 0;
    virtual void Events(const std::vector<refhost::Event>& events) = 0;
    // A message still held when the host stopped waiting for it.
    virtual void Pending(uint64_t serial) = 0;
    // `line` 0: a request from the command line (printed without indentation).
    virtual void Answer(int64_t line, const std::string& service, int32_t number, const std::string& name,
                        int32_t result, const host::MgrAnswer& answer) = 0;
    virtual void Summary(const refhost::Counts& counts) = 0;
    // `service`'s table as a <transforms> section (TransformsSection), with
    // an XML comment naming the service first when `named`.
    virtual void Transforms(const std::string& service, const host::MgrAnswer& listing, bool named) = 0;
    // `tiber-host --version`: the host's version, and each module's record.
    virtual void Version(const std::string& version, const std::vector<refhost::ServiceInfo>& modules) = 0;
    // What `check` found in `config`, and how many, or that it found nothing.
    virtual void Findings(const refhost::HostConfig& config, const std::vector<refhost::Finding>& findings) = 0;
};

// The JSON lines writer when `json`, else the text writer; both write to
// `out`, which must outlive the report. `quiet` (run --quiet) leaves out
// every line of a run but its summary and the --transforms sections.
std::unique_ptr<Report> MakeReport(std::ostream& out, bool json, bool quiet = false);

}  // namespace tiberhost

#endif
