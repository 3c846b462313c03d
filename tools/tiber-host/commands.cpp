#include "tools/tiber-host/commands.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <ostream>
#include <set>

#include "chg_errinfo/vocabulary.h"
#include "host/manager.h"
#include "host/module_loader.h"
#include "refhost/config_check.h"
#include "refhost/error.h"
#include "refhost/host.h"
#include "refhost/host_config.h"
#include "refhost/library_search.h"
#include "rules/mgr_fields.h"
#include "tools/tiber-host/exports.h"
#include "tools/tiber-host/manage.h"
#include "tools/tiber-host/progress.h"
#include "tools/tiber-host/report.h"
#include "tools/tiber-host/step_file.h"
#include "tools/tiber-host/steps.h"

namespace tiberhost {

using refhost::Error;
using refhost::Quoted;

// `trace` borrows std::cerr and is null unless verbose output was asked for.
refhost::HostOptions HostOptionsOf(const Options& options) {
    refhost::HostOptions result;
    result.search = options.search;
    result.settleTimeout = std::chrono::milliseconds(options.waitMs);
    result.trace = options.verbose ? &std::cerr : nullptr;
    return result;
}

std::string Join(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
    return text;
}

// The function's number, resolving a name through function 0.
int32_t Resolve(refhost::Host& host, const std::string& service, const FunctionRef& function) {
    // A number is taken as given and not looked up, so a function that function 0 does not list
    // can still be called.
    if (function.number) return *function.number;
    const std::map<int32_t, std::string>& functions = host.Functions(service);
    std::vector<std::string> names;
    for (const auto& [number, name] : functions) {
        // The map is ordered by number, so if two functions share a name the lowest number wins.
        // `names` is collected only for the error message below.
        if (name == function.name) return number;
        names.push_back(name);
    }
    throw Error("service " + Quoted(service) + " has no management function " + Quoted(function.name) +
                (names.empty() ? std::string(" (its function 0 lists none)") : " (it offers: " + Join(names) + ")"));
}

namespace {

// Gives an empty string for a number that function 0 does not list; callers treat that as "no name
// known" and not as an error.
std::string NameOf(refhost::Host& host, const std::string& service, int32_t number) {
    const std::map<int32_t, std::string>& functions = host.Functions(service);
    const auto it = functions.find(number);
    return it == functions.end() ? std::string() : it->second;
}

}  // namespace

// Sends one request and waits for nothing else: `function` must already be a number, from Resolve
// or from CheckedStep.
Outcome Manage(refhost::Host& host, const std::string& service, int32_t function,
               const std::vector<std::pair<std::string, std::string>>& params) {
    Outcome outcome;
    outcome.number = function;
    outcome.name = NameOf(host, service, outcome.number);
    host::MgrRequest request;
    request.SetInt(tiber::kFunctionIdField, outcome.number);
    for (const auto& [name, value] : params) request.Set(name, value);
    outcome.result = host.Request(service, request, outcome.answer);
    // Read after the call, because the request learns the names while the function asks for them.
    // The function id is taken out since Manage supplies it itself, and it would otherwise show up
    // in the warnings as a parameter the user could give.
    outcome.asked = request.asked();
    outcome.asked.erase(tiber::kFunctionIdField);
    return outcome;
}

// Tells, one line each, which parameters were given more than once (the
// request holds the last) and which the function did not read: a misspelt
// name answers like a missing one; and an errno that is not a plain decimal
// number. The request went as given either way:
// a host may pass parameters that a function does not know.
void WarnAboutParameters(std::ostream& err, const std::string& where, const Outcome& outcome,
                         const std::vector<std::pair<std::string, std::string>>& params) {
    const std::string function = outcome.name.empty() ? "function " + std::to_string(outcome.number) : outcome.name;
    std::string reads;
    for (const std::string& name : outcome.asked) reads += (reads.empty() ? "" : ", ") + Quoted(name);
    std::set<std::string, std::less<>> told;
    for (std::size_t i = 0; i < params.size(); ++i) {
        const std::string& name = params[i].first;
        if (!told.insert(name).second) continue;
        std::size_t times = 0;
        const std::string* last = nullptr;
        for (const auto& [other, value] : params) {
            if (other != name) continue;
            ++times;
            last = &value;
        }
        if (times > 1) {
            err << "tiber-host: warning: " << where << "parameter " << Quoted(name) << " is given " << times
                << " times; the request carries the last, " << Quoted(*last) << '\n';
        }
        if (outcome.asked.count(name) == 0) {
            err << "tiber-host: warning: " << where << function << " does not read parameter " << Quoted(name)
                << " (it reads " << (reads.empty() ? std::string("none") : reads) << ")\n";
        } else if (name == chgerrinfo::kNumberParameter) {
            // The function parses the number as a configuration's errno is
            // parsed; what `check` says of such a number is said here too.
            const std::string problem = refhost::ErrnoProblem(last->c_str());
            if (!problem.empty()) err << "tiber-host: warning: " << where << function << ": " << problem << '\n';
        }
    }
    err.flush();
}

// Whether an answer says that the request was carried out: the function
// returned 0 and, where the answer has a "result" column, every row of it
// says "successful".
bool Succeeded(const Outcome& outcome) {
    if (outcome.result != 0) return false;
    for (const host::AnswerColumn& column : outcome.answer.columns()) {
        if (column.name != chgerrinfo::kResultColumn) continue;
        for (std::size_t row = 0; row < outcome.answer.rowCount(); ++row) {
            const host::AnswerValue* value = outcome.answer.At(row, chgerrinfo::kResultColumn);
            if (value == nullptr || value->ToString() != chgerrinfo::kSuccessful) return false;
        }
    }
    return true;
}

std::vector<std::pair<std::string, std::string>> MgrParameters(const std::vector<std::string>& params) {
    std::vector<std::pair<std::string, std::string>> parameters;
    for (const std::string& param : params) {
        const std::size_t equals = param.find('=');
        if (equals == std::string::npos || equals == 0) {
            throw Error("parameter " + Quoted(param) + " is not name=value");
        }
        const std::string name = param.substr(0, equals);
        if (name == tiber::kFunctionIdField) throw Error("parameter function_id is set from FUNCTION; leave it out");
        parameters.emplace_back(name, param.substr(equals + 1));
    }
    return parameters;
}

Step CheckedStep(refhost::Host& host, const refhost::HostConfig& config, const std::string& source,
                 const std::string& text, int64_t line, int32_t* function) {
    Step step = ReadStep(text, source, line, config);
    if (step.kind != Step::Kind::kMgr) return step;
    try {
        *function = Resolve(host, step.service, step.function);
    } catch (const Error& error) {
        throw Error(refhost::Where(source, line) + ": " + error.what());
    }
    return step;
}

void PlayStep(refhost::Host& host, const Step& step, int32_t function, const std::string& source, Report& report,
              std::ostream& err) {
    switch (step.kind) {
        case Step::Kind::kNote:
            report.Note(step.line, step.text);
            break;
        case Step::Kind::kPost: {
            const uint64_t serial = host.Post(step.from, step.to, step.items);
            report.Posted(step.line, serial, step.from, step.to, step.items);
            report.Events(host.ledger().TakeEvents());
            if (!host.ledger().Released(serial)) report.Pending(serial);
            break;
        }
        case Step::Kind::kMgr: {
            const Outcome outcome = Manage(host, step.service, function, step.params);
            WarnAboutParameters(err, refhost::Where(source, step.line) + ": ", outcome, step.params);
            report.Answer(step.line, step.service, outcome.number, outcome.name, outcome.result, outcome.answer);
            report.Events(host.ledger().TakeEvents());
            break;
        }
    }
}

namespace {

constexpr const char* kListing = chgerrinfo::kGetTransformTable.name;

// Each module service's listing (kListing), for --transforms; a service
// that does not offer the function is told on `err` and left out.
std::vector<std::pair<std::string, host::MgrAnswer>> Listings(refhost::Host& host, const refhost::HostConfig& config,
                                                              std::ostream& err) {
    std::vector<std::pair<std::string, host::MgrAnswer>> listings;
    for (const std::string& service : config.ModuleNames()) {
        int32_t number = 0;
        // Only the lookup is guarded. An Error thrown by the request itself is not turned into a
        // warning and ends the command.
        try {
            number = Resolve(host, service, FunctionRef{std::nullopt, kListing});
        } catch (const Error& error) {
            err << "tiber-host: warning: --transforms: " << error.what() << '\n';
            continue;
        }
        Outcome outcome = Manage(host, service, number, {});
        listings.emplace_back(service, std::move(outcome.answer));
    }
    return listings;
}

}  // namespace

void CheckListing(const std::string& function, const std::string& name) {
    if (name == kListing) return;
    throw Error("--transforms prints the answer of " + std::string(kListing) + ", not of FUNCTION " + Quoted(function) +
                (name.empty() || name == function ? "" : " (" + name + ")"));
}

int TellAnswer(const std::string& service, const Outcome& outcome,
               const std::vector<std::pair<std::string, std::string>>& params, const Options& options) {
    WarnAboutParameters(std::cerr, "", outcome, params);
    const std::unique_ptr<Report> report = MakeReport(*options.out, options.json);
    if (options.transforms) {
        report->Transforms(service, outcome.answer, false);
    } else {
        report->Answer(0, service, outcome.number, outcome.name, outcome.result, outcome.answer);
    }
    return Succeeded(outcome) ? kExitOk : kExitFound;
}

int Finish(refhost::Host& host, Report& report, std::ostream& out,
           const std::vector<std::pair<std::string, host::MgrAnswer>>& listings) {
    host.Stop();
    report.Events(host.ledger().TakeEvents());
    const refhost::Counts counts = host.ledger().counts();
    report.Summary(counts);
    for (const auto& [service, answer] : listings) report.Transforms(service, answer, listings.size() > 1);
    out.flush();
    if (counts.accounted()) return kExitOk;
    std::cerr << "tiber-host: ACCOUNTING MISMATCH: posted " << counts.posted << " but delivered " << counts.delivered
              << " + refused " << counts.refused << " + unrouted " << counts.unrouted << " = "
              << counts.delivered + counts.refused + counts.unrouted;
    if (counts.pending() != 0) std::cerr << "; " << counts.pending() << " still held by a module";
    if (counts.stray != 0) std::cerr << "; " << counts.stray << " stray deliveries";
    std::cerr << '\n';
    return kExitFound;
}

namespace {

// The most of a library file that `check` reads for its exports; a larger
// one is not looked into.
constexpr std::size_t kMaxLibraryBytes = std::size_t{256} << 20;

// The whole of `path` when it is at most kMaxLibraryBytes long; nullopt
// when it cannot be read or is longer.
std::optional<std::string> ReadLibrary(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    std::string image;
    char buffer[1 << 16];
    while (file.read(buffer, sizeof buffer) || file.gcount() > 0) {
        if (static_cast<std::size_t>(file.gcount()) > kMaxLibraryBytes - image.size()) return std::nullopt;
        image.append(buffer, static_cast<std::size_t>(file.gcount()));
    }
    if (file.bad()) return std::nullopt;
    return image;
}

#if defined(_WIN32)
constexpr char kPlatformFormat[] = "PE";
#else
constexpr char kPlatformFormat[] = "ELF";
#endif

// What `run` would refuse of each module's library= or path= and entry=,
// found without loading anything: the file it would open, and whether that
// file exports Get<entry>Info (the other entry points come from its record).
void LibraryFindings(const refhost::HostConfig& config, const refhost::LibrarySearch& search,
                     std::vector<refhost::Finding>& findings) {
    for (const refhost::ModuleDecl& decl : config.modules()) {
        const auto report = [&](refhost::Finding::Kind kind, std::string message) {
            findings.push_back(refhost::Finding{kind, decl.name, decl.line, std::move(message)});
        };
        std::string library;
        try {
            library = refhost::ResolveLibrary(config, decl, search);
        } catch (const Error& error) {
            // Its message begins with where the module is; the finding's line says so.
            const std::string where = config.WhereModule(decl) + ": ";
            std::string message = error.what();
            if (message.rfind(where, 0) == 0) message.erase(0, where.size());
            report(refhost::Finding::Kind::kLibrary, message);
            continue;
        }
        const std::optional<std::string> image = ReadLibrary(library);
        if (!image) continue;  // unreadable or huge: the load will tell
        if (ImageFormat(*image) != kPlatformFormat) {
            report(refhost::Finding::Kind::kLibrary, Quoted(library) + " is not " +
                                                         (std::string(kPlatformFormat) == "PE" ? "a PE" : "an ELF") +
                                                         " library, the kind this host loads");
            continue;
        }
        const std::optional<std::vector<std::string>> exports = ExportedNames(*image);
        if (!exports) {
            report(refhost::Finding::Kind::kLibrary, Quoted(library) + " has an export table that cannot be read");
            continue;
        }
        const std::string wanted = "Get" + decl.entry + "Info";
        if (std::find(exports->begin(), exports->end(), wanted) != exports->end()) continue;
        const std::vector<std::string> entries = EntryNames(*exports);
        std::string names;
        for (const std::string& entry : entries) names += (names.empty() ? "" : ", ") + Quoted(entry);
        report(
            refhost::Finding::Kind::kEntry,
            "entry=" + Quoted(decl.entry) + ": " + Quoted(library) + " does not export " + wanted +
                (entries.empty() ? std::string(" and no other Get<NAME>Info function: it is not a module")
                                 : (entries.size() == 1 ? "; its entry name is " : "; its entry names are ") + names));
    }
    std::stable_sort(findings.begin(), findings.end(),
                     [](const refhost::Finding& a, const refhost::Finding& b) { return a.line < b.line; });
}

}  // namespace

namespace {

// A steps file and the host it is played on.
struct Script {
    refhost::Host& host;
    const refhost::HostConfig& config;
    StepFile& steps;
    Progress& progress;
};

// Checks every line of a file, function names included, before the first
// is played; only the count is kept. Rewinds the file.
uint64_t CheckSteps(Script& script) {
    std::string text;
    int64_t line = 0;
    int32_t function = 0;
    uint64_t total = 0;
    while (script.steps.Next(text, &line)) {
        if (IsSkipped(text)) continue;
        CheckedStep(script.host, script.config, script.steps.source(), text, line, &function);
        ++total;
        script.progress.Checked(line, script.steps.bytesRead(), script.steps.size());
    }
    script.steps.Rewind();
    return total;
}

// Plays the steps, each checked again as it is read: `total` of them, or a
// stream (0) checked only here. After CheckSteps, a step that fails its
// check now means the file changed under the host, and the error says so.
void PlaySteps(Script& script, uint64_t total, bool checkedFirst, Report& report, std::ostream& out,
               std::ostream& err) {
    std::string text;
    int64_t line = 0;
    int32_t function = 0;
    uint64_t played = 0;
    while (script.steps.Next(text, &line)) {
        if (IsSkipped(text)) continue;
        Step step;
        try {
            step = CheckedStep(script.host, script.config, script.steps.source(), text, line, &function);
        } catch (const Error& error) {
            if (!checkedFirst) throw;
            throw Error(std::string(error.what()) + " (the script changed after it was checked)");
        }
        PlayStep(script.host, step, function, script.steps.source(), report, err);
        out.flush();
        script.progress.Played(++played, total);
    }
}

}  // namespace

int Run(const std::string& configPath, const std::string& messagesPath, const Options& options) {
    const refhost::HostConfig config = refhost::HostConfig::Load(configPath, options.maxConfigBytes);
    StepFile steps(messagesPath, 0, options.maxStepBytes);

    refhost::Host host(config, HostOptionsOf(options));
    host.Start();
    Progress progress(std::cerr, options.progress);
    // What goes to a terminal that shows the progress line erases it first.
    ClearsProgress outBuffer(progress, options.out->rdbuf());
    ClearsProgress errBuffer(progress, std::cerr.rdbuf());
    std::ostream out(options.progress && options.outputIsTerminal ? &outBuffer : options.out->rdbuf());
    std::ostream err(options.progress ? &errBuffer : std::cerr.rdbuf());
    const std::unique_ptr<Report> report = MakeReport(out, options.json, options.quiet);
    report->Started(host.services());
    out.flush();

    Script script{host, config, steps, progress};
    const bool checkFirst = steps.replayable();
    const uint64_t total = checkFirst ? CheckSteps(script) : 0;
    try {
        PlaySteps(script, total, checkFirst, *report, out, err);
    } catch (const Error&) {
        // What was played is accounted for before the error is told.
        progress.Done();
        Finish(host, *report, out);
        throw;
    }
    progress.Done();
    if (!options.transforms) return Finish(host, *report, out);
    return Finish(host, *report, out, Listings(host, config, err));
}

int Mgr(const std::string& configPath, const std::string& function, const std::vector<std::string>& params,
        const std::string& service, const Options& options) {
    const refhost::HostConfig config = refhost::HostConfig::Load(configPath, options.maxConfigBytes);
    std::string target = service;
    if (target.empty()) {
        const std::vector<std::string> names = config.ModuleNames();
        if (names.size() != 1) {
            throw Error(configPath + " has " + std::to_string(names.size()) + " module services (" + Join(names) +
                        "); name one with --service");
        }
        target = names.front();
    } else if (config.FindModule(target) == nullptr) {
        throw Error("--service " + Quoted(target) +
                    (config.FindEndpoint(target) != nullptr
                         ? " is an endpoint; management requests go to module services"
                         : " names no module service in " + configPath));
    }
    const std::vector<std::pair<std::string, std::string>> parameters = MgrParameters(params);
    if (function.empty()) throw Error("FUNCTION is empty: give a number or a name such as mf_GetFuncList");

    refhost::Host host(config, HostOptionsOf(options));
    host.Start();
    const int32_t number = Resolve(host, target, ParseFunctionRef(function));
    if (options.transforms) CheckListing(function, NameOf(host, target, number));
    const Outcome outcome = Manage(host, target, number, parameters);
    const int status = TellAnswer(target, outcome, parameters, options);
    host.Stop();
    return status;
}

int Check(const std::string& configPath, const Options& options) {
    const refhost::HostConfig config = refhost::HostConfig::Load(configPath, options.maxConfigBytes);
    std::vector<refhost::TableSize> tables;
    std::vector<refhost::Finding> findings = refhost::CheckConfig(config, &tables);
    LibraryFindings(config, options.search, findings);
    if (options.verbose) {
        for (const refhost::TableSize& table : tables) {
            std::cerr << "check: " << table.service << ": its transform table will hold " << table.numbers
                      << " number(s)\n";
        }
    }
    const std::unique_ptr<Report> report = MakeReport(*options.out, options.json);
    report->Findings(config, findings);
    return findings.empty() ? kExitOk : kExitFound;
}

int Version(const std::string& version, const std::string& configPath, const Options& options) {
    const std::unique_ptr<Report> report = MakeReport(*options.out, options.json);
    if (configPath.empty()) {
        report->Version(version, {});
        return kExitOk;
    }
    const refhost::HostConfig config = refhost::HostConfig::Load(configPath, options.maxConfigBytes);
    std::vector<refhost::ServiceInfo> modules;
    for (const refhost::ModuleDecl& decl : config.modules()) {
        refhost::ServiceInfo module;
        module.name = decl.name;
        module.library = refhost::ResolveLibrary(config, decl, options.search);
        if (options.verbose) std::cerr << "host: " << decl.name << ": open " << module.library << "\n";
        host::LoadedModule loaded;
        if (!loaded.Open(module.library, decl.entry)) {
            throw Error(config.WhereModule(decl) + ": " + loaded.error());
        }
        const ModuleInfo& info = loaded.info();
        module.moduleName = info.name != nullptr ? info.name : "";
        module.version = info.version;
        module.buildStamp = info.buildStamp != nullptr ? info.buildStamp : "";
        modules.push_back(std::move(module));
        if (options.verbose) std::cerr << "host: " << decl.name << ": unload " << modules.back().library << "\n";
    }
    report->Version(version, modules);
    return kExitOk;
}

}  // namespace tiberhost
