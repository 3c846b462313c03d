/*
 * Keeps a host running while one thread plays its steps file and HTTP clients query it, call its
 * management functions or post more steps. All of them share one Live record, whose `turn` mutex
 * lets a single step or request at the host at a time. Each route but the health check runs inside
 * Answer, which takes the turn and makes an error reply of what is thrown. Serve fixes the order:
 * signals blocked, host started, socket bound, listener and player started, then a wait on
 * StopRequest. Shutdown stops the server, sets `stopping`, joins or lets go the steps thread, and
 * finishes the host last.
 */
#include "tools/tiber-host/serve.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#if defined(_WIN32)
// winsock2.h before windows.h, which alone would bring in the old Winsock;
// the blank line keeps the layout's sorting from swapping them.
#include <winsock2.h>

#include <windows.h>
#else
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "chg_errinfo/vocabulary.h"
#include "refhost/error.h"
#include "refhost/host.h"
#include "refhost/host_config.h"
#include "rules/mgr_fields.h"
#include "tools/tiber-host/manage.h"
#include "tools/tiber-host/report.h"
#include "tools/tiber-host/step_file.h"
#include "tools/tiber-host/steps.h"

namespace tiberhost {
namespace {

using Json = nlohmann::json;
using refhost::Error;
using refhost::Quoted;

// Threads of the endpoint: one per client at once, and some to spare, so
// that 64 clients are answered together.
constexpr std::size_t kAdminThreads = 72;
// How long the endpoint waits for a client to send or take a part of a
// request or an answer, and keeps an idle connection open.
constexpr time_t kAdminTimeoutSeconds = 5;
// Given as the source of steps posted to /steps, where PlaySteps gives the source of its step
// file.
constexpr char kSource[] = "<request>";
// These three functions are looked up by name in each service's own list, not by a fixed number. A
// service that does not offer one just lacks that reading in /services, /stats and /metrics.
constexpr const char* kListing = chgerrinfo::kGetTransformTable.name;
constexpr const char* kMonitor = chgerrinfo::kGetMonitorInfo.name;
constexpr const char* kPipes = chgerrinfo::kGetAllPipes.name;

// A request the endpoint refuses: its status and the field at fault.
struct Refusal {
    // Thrown by value and caught in Answer. The struct does not derive from std::exception, so it
    // needs its own handler there; thrown outside Answer, it would pass a handler for
    // std::exception by.
    int status;
    std::string field;
    std::string message;
};

// Errors from the handlers and those the server raises by itself share this shape, so a client
// needs one way to read them.
std::string ErrorBody(const std::string& field, const std::string& message) {
    return Json{{"error", message}, {"field", field}}.dump() + "\n";
}

// Forwards everything to `first` and, when set, `second`, and counts each
// endpoint's deliveries on the way.
class Tee final : public Report {
public:
    // Nothing is owned: both reports and the map must outlive the Tee. Each one made here lives
    // for a single step or request while `turn` is held, and that lock is also what guards the
    // map.
    Tee(Report& first, Report* second, std::map<std::string, uint64_t>& deliveries)
        : first_(first), second_(second), deliveries_(deliveries) {}

    void Started(const std::vector<refhost::ServiceInfo>& services) override {
        Each([&](Report& r) { r.Started(services); });
    }
    void Note(int64_t line, const std::string& text) override {
        Each([&](Report& r) { r.Note(line, text); });
    }
    void Posted(int64_t line, uint64_t serial, const std::string& from, const std::string& to,
                const refhost::Items& items) override {
        Each([&](Report& r) { r.Posted(line, serial, from, to, items); });
    }
    void Events(const std::vector<refhost::Event>& events) override {
        for (const refhost::Event& event : events) {
            // Counting comes before forwarding and does not depend on it, so a quiet report that
            // drops events does not lower the numbers. Refused, unrouted and stray events are not
            // counted. An endpoint's entry starts at 0 with its first delivery.
            if (event.kind == refhost::Event::Kind::kDelivered) ++deliveries_[event.service];
        }
        Each([&](Report& r) { r.Events(events); });
    }
    void Pending(uint64_t serial) override {
        Each([&](Report& r) { r.Pending(serial); });
    }
    void Answer(int64_t line, const std::string& service, int32_t number, const std::string& name, int32_t result,
                const host::MgrAnswer& answer) override {
        Each([&](Report& r) { r.Answer(line, service, number, name, result, answer); });
    }
    void Summary(const refhost::Counts& counts) override {
        Each([&](Report& r) { r.Summary(counts); });
    }
    void Transforms(const std::string& service, const host::MgrAnswer& listing, bool named) override {
        Each([&](Report& r) { r.Transforms(service, listing, named); });
    }
    void Version(const std::string& version, const std::vector<refhost::ServiceInfo>& modules) override {
        Each([&](Report& r) { r.Version(version, modules); });
    }
    void Findings(const refhost::HostConfig& config, const std::vector<refhost::Finding>& findings) override {
        Each([&](Report& r) { r.Findings(config, findings); });
    }

private:
    template <typename F>
    void Each(F&& call) {
        call(first_);
        if (second_ != nullptr) call(*second_);
    }

    Report& first_;
    Report* second_;
    std::map<std::string, uint64_t>& deliveries_;
};

// Why the host stops: a signal, an error in the steps, or (when asked for)
// their end. Each reason, once told, stays told.
enum class StopReason { kSignal, kEndOfSteps, kStepError };

class StopRequest {
public:
    // The flag is set under the same lock under which Wait tests it, so a reason told just before
    // the wait begins is not lost. Telling a reason twice changes nothing. The enum's values index
    // `told_`, so a new reason needs a longer array too.
    void Request(StopReason reason) {
        const std::lock_guard<std::mutex> lock(mutex_);
        told_[static_cast<int>(reason)] = true;
        changed_.notify_all();
    }
    // Waits for a reason to stop; the end of the steps is one only when
    // `atEndOfSteps`.
    StopReason Wait(bool atEndOfSteps) {
        std::unique_lock<std::mutex> lock(mutex_);
        const auto told = [&](StopReason reason) { return told_[static_cast<int>(reason)]; };
        // The condition is tested before the first sleep and after each wakeup, so a reason
        // already told returns at once. When `atEndOfSteps` is false, a told kEndOfSteps does not
        // end the wait: a host whose steps have run out goes on serving requests.
        changed_.wait(lock, [&] {
            return told(StopReason::kSignal) || told(StopReason::kStepError) ||
                   (atEndOfSteps && told(StopReason::kEndOfSteps));
        });
        // An error outranks a signal when both have been told, so that Serve still throws the
        // error's text. The end of the steps is returned only when neither of the others was told.
        if (told(StopReason::kStepError)) return StopReason::kStepError;
        return told(StopReason::kSignal) ? StopReason::kSignal : StopReason::kEndOfSteps;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool told_[3] = {false, false, false};
};

// What the steps' thread and the endpoint's threads share. Owned jointly:
// a steps thread that waits for input when the host stops is left to the
// end of the process, and must still find its lock. `host`, `config`,
// `outStream` and `outReport` are used only with `turn` held and
// `stopping` false.
struct Live {
    // The host, the configuration and the stream are borrowed from Serve and its caller, and a
    // detached steps thread can hold this record longer than they exist. That is why a thread that
    // finds `stopping` set must leave them, and the report that writes to the stream, alone.
    Live(refhost::Host& h, const refhost::HostConfig& c, std::ostream& o, bool json, bool quiet,
         std::shared_ptr<StopRequest> s)
        : host(h), config(c), outStream(o), outReport(MakeReport(o, json, quiet)), stop(std::move(s)) {}

    refhost::Host& host;
    const refhost::HostConfig& config;
    std::ostream& outStream;
    std::unique_ptr<Report> outReport;
    const std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();

    std::mutex turn;  // one step or one request at a time
    // Set once, by Serve, and never cleared. Test it after taking `turn` and before touching the
    // host: a thread may have waited for the lock while the host was being shut down.
    bool stopping = false;
    // Filled by Tee. An endpoint that has received nothing has no entry, so readers use find and
    // take a missing entry as 0.
    std::map<std::string, uint64_t> deliveries;
    // Raised after PlayStep returns, so a step that throws is not counted.
    uint64_t stepsPlayed = 0;
    const std::shared_ptr<StopRequest> stop;
    std::string stepsError;  // with kStepError
};

// What the steps' thread owns.
struct StepsThread {
    std::shared_ptr<Live> live;
    std::unique_ptr<StepFile> file;
    std::atomic<bool> done{false};
};

// Next may block for as long as the input stays silent, so it is called without `turn`; the lock
// is taken anew for each step, which lets requests in between two steps. No std::exception may
// leave this function, as one that escapes a thread ends the process.
void PlaySteps(const std::shared_ptr<StepsThread>& steps) {
    Live& live = *steps->live;
    std::string text;
    int64_t line = 0;
    try {
        while (steps->file->Next(text, &line)) {
            if (IsSkipped(text)) continue;
            const std::lock_guard<std::mutex> lock(live.turn);
            if (live.stopping) break;
            int32_t function = 0;
            const Step step = CheckedStep(live.host, live.config, steps->file->source(), text, line, &function);
            Tee report(*live.outReport, nullptr, live.deliveries);
            PlayStep(live.host, step, function, steps->file->source(), report, std::cerr);
            // Flushed per step, so that whoever reads the output sees this step's lines before the
            // thread waits for the next input, which may be long in coming.
            live.outStream.flush();
            ++live.stepsPlayed;
        }
        // `done` is set before the reason is told. The other way round, Serve could wake, still
        // read false and detach a thread that is about to end.
        steps->done = true;
        live.stop->Request(StopReason::kEndOfSteps);
    } catch (const std::exception& error) {
        {
            // Unwinding has already released the lock taken in the loop, so taking `turn` again
            // does not deadlock. The text is stored before the reason is told, so whoever wakes
            // for kStepError finds it.
            const std::lock_guard<std::mutex> lock(live.turn);
            live.stepsError = error.what();
        }
        steps->done = true;
        live.stop->Request(StopReason::kStepError);
    }
}

// --- answering requests --------------------------------------------------------

// The parameters of the query string (not of a form body), each name's last.
std::map<std::string, std::string> Query(const httplib::Request& request) {
    std::map<std::string, std::string> query;
    // Read from the raw target and not from request.params, where httplib also puts the fields of
    // a form body. A form field called service is a parameter for the function, not the choice of
    // a service. For /mgr/2?service=a&service=b the map holds b.
    const std::size_t mark = request.target.find('?');
    if (mark == std::string::npos) return query;
    httplib::Params params;
    httplib::detail::parse_query_text(request.target.substr(mark + 1), params);
    for (const auto& [name, value] : params) query[name] = value;
    return query;
}

// The module service a request names with ?service=, or the only one.
std::string ServiceOf(const Live& live, const std::map<std::string, std::string>& query) {
    const auto it = query.find("service");
    if (it == query.end()) {
        // The name may be left out only when there is exactly one module service. With none or
        // several there is no single choice, and the message lists the names there are.
        const std::vector<std::string> names = live.config.ModuleNames();
        if (names.size() == 1) return names.front();
        throw Refusal{400, "service",
                      "the host has " + std::to_string(names.size()) + " module services (" + Join(names) +
                          "); name one with service=NAME"};
    }
    if (live.config.FindModule(it->second) != nullptr) return it->second;
    // A name that exists but is an endpoint is the client's mix-up and gets 400 with an
    // explanation; only a name the configuration does not know at all gets 404.
    if (live.config.FindEndpoint(it->second) != nullptr) {
        throw Refusal{400, "service",
                      "service=" + Quoted(it->second) + " is an endpoint; management requests go to module services"};
    }
    throw Refusal{404, "service", "service=" + Quoted(it->second) + " names no module service"};
}

// The request's parameters: a JSON object of texts (an integer is taken as
// its decimal text), or a form; in the order given, repeats kept. A body is
// JSON when it says so or looks so ('{' or '[' first), else a form.
std::vector<std::pair<std::string, std::string>> BodyParameters(const httplib::Request& request) {
    std::vector<std::pair<std::string, std::string>> params;
    const std::string& body = request.body;
    const std::size_t first = body.find_first_not_of(" \t\r\n");
    // An empty or blank body means no parameters, whatever its content type. It must not reach the
    // JSON parser, which refuses empty input.
    if (first == std::string::npos) return params;
    // The first character decides even against the content type, so JSON sent under a form's type
    // is still understood. The header matters for the rest: a body of just 7 labelled
    // application/json is parsed and refused as not being an object, while without the label it is
    // read as a form.
    if (body[first] == '{' || body[first] == '[' || request.get_header_value("Content-Type") == "application/json") {
        Json object;
        try {
            object = Json::parse(body);
        } catch (const Json::exception& error) {
            throw Refusal{400, "body", std::string("malformed JSON: ") + error.what()};
        }
        if (!object.is_object()) throw Refusal{400, "body", "the body is a JSON object of parameters"};
        for (const auto& [name, value] : object.items()) {
            if (value.is_string()) {
                params.emplace_back(name, value.get<std::string>());
            } else if (value.is_number_integer()) {
                // For an integer, dump gives the plain decimal digits: {"errno": 7} yields the
                // name errno with the text 7. Fractions, booleans, null, arrays and nested objects
                // are refused, so no text is invented for them.
                params.emplace_back(name, value.dump());
            } else {
                throw Refusal{400, name, "parameter " + Quoted(name) + " is a text or an integer, not " + value.dump()};
            }
        }
    } else {
        httplib::Params form;
        httplib::detail::parse_query_text(body, form);
        for (const auto& [name, value] : form) params.emplace_back(name, value);
    }
    // Placed after both branches, so that JSON and form bodies meet the same two rules.
    for (const auto& [name, value] : params) {
        if (name.empty()) throw Refusal{400, "body", "a parameter without a name"};
        if (name == tiber::kFunctionIdField) {
            throw Refusal{400, name, "function_id is set from the path /mgr/N; leave it out"};
        }
    }
    return params;
}

Json AnswerJson(const std::string& service, const Outcome& outcome) {
    std::ostringstream line;
    MakeReport(line, true)->Answer(0, service, outcome.number, outcome.name, outcome.result, outcome.answer);
    Json object = Json::parse(line.str());
    object.erase("event");
    object["reads"] = outcome.asked;
    return object;
}

// Function `name` of `service`, when it offers one, with no parameters.
std::optional<Outcome> AskByName(refhost::Host& host, const std::string& service, const std::string& name) {
    for (const auto& [number, offered] : host.Functions(service)) {
        // The first function with that name is asked. An empty result means only that the service
        // does not offer it; an exception from the call itself goes up to the caller and is not
        // turned into "not offered".
        if (offered == name) return Manage(host, service, number, {});
    }
    return std::nullopt;
}

// A missing cell and one that holds a text both give no value, so a caller can tell "unknown" from
// a real 0.
std::optional<int64_t> IntAt(const host::MgrAnswer& answer, std::size_t row, const std::string& column) {
    const host::AnswerValue* value = answer.At(row, column);
    if (value == nullptr || value->kind != host::AnswerValue::Kind::kInt) return std::nullopt;
    return value->number;
}

// A module service's readings, for /services, /stats and /metrics.
struct Readings {
    std::optional<int64_t> postErrCount;
    std::optional<int64_t> noDestCount;
    std::optional<std::size_t> transforms;
    Json pipes = Json::array();
};

// Makes up to three management calls into the module, so it must run with the turn held, and each
// /services, /stats or /metrics request costs that much per service. A function that is not
// offered leaves its reading unset, or `pipes` an empty array.
Readings Read(refhost::Host& host, const std::string& service) {
    Readings readings;
    if (const std::optional<Outcome> monitor = AskByName(host, service, kMonitor)) {
        readings.postErrCount = IntAt(monitor->answer, 0, chgerrinfo::kPostErrColumn);
        readings.noDestCount = IntAt(monitor->answer, 0, chgerrinfo::kNoDestColumn);
    }
    if (const std::optional<Outcome> listing = AskByName(host, service, kListing)) {
        readings.transforms = listing->answer.rowCount();
    }
    if (const std::optional<Outcome> pipes = AskByName(host, service, kPipes)) {
        for (std::size_t row = 0; row < pipes->answer.rowCount(); ++row) {
            const host::AnswerValue* father = pipes->answer.At(row, chgerrinfo::kFatherColumn);
            const host::AnswerValue* child = pipes->answer.At(row, chgerrinfo::kChildColumn);
            // Every pipe gets the same three members: -1 stands for an index that is missing or
            // not an integer, and an empty text for a missing father or child.
            readings.pipes.push_back(Json{{"index", IntAt(pipes->answer, row, chgerrinfo::kIndexColumn).value_or(-1)},
                                          {"father", father != nullptr ? father->ToString() : ""},
                                          {"child", child != nullptr ? child->ToString() : ""}});
        }
    }
    return readings;
}

// Measured on the steady clock, so setting the system's time does not make it jump or run
// backwards. It counts from the moment the Live record was made, which is after the host has
// started.
double Uptime(const Live& live) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - live.started).count();
}

Json ServicesJson(Live& live) {
    Json services = Json::array();
    for (const refhost::ServiceInfo& info : live.host.services()) {
        const Readings readings = Read(live.host, info.name);
        Json counters = Json::object();
        // A counter the module does not report is left out instead of being given as 0, so
        // `counters` can be an empty object.
        if (readings.postErrCount) counters["PostErrCount"] = *readings.postErrCount;
        if (readings.noDestCount) counters["NoDestCount"] = *readings.noDestCount;
        Json service{{"name", info.name},       {"module", info.moduleName}, {"version", info.version},
                     {"library", info.library}, {"pipes", readings.pipes},   {"counters", counters}};
        if (readings.transforms) service["transforms"] = *readings.transforms;
        services.push_back(std::move(service));
    }
    Json endpoints = Json::array();
    for (const refhost::EndpointDecl& endpoint : live.config.endpoints()) {
        // The list comes from the configuration and not from the delivery map, so an endpoint that
        // has received nothing yet is shown with 0.
        const auto it = live.deliveries.find(endpoint.name);
        endpoints.push_back(
            Json{{"name", endpoint.name}, {"deliveries", it == live.deliveries.end() ? 0 : it->second}});
    }
    return Json{{"services", services}, {"endpoints", endpoints}};
}

Json StatsJson(Live& live) {
    // The counts are copied before ServicesJson calls into the modules, so the totals are those
    // from before this request's own questions.
    const refhost::Counts counts = live.host.ledger().counts();
    Json object = ServicesJson(live);
    // The loop variable is a reference: the pipes are removed from the array inside `object`. Over
    // a copy the erase would have no effect on the reply.
    for (Json& service : object["services"]) service.erase("pipes");
    object["uptime_seconds"] = Uptime(live);
    object["steps_played"] = live.stepsPlayed;
    object["messages"] =
        Json{{"posted", counts.posted},     {"delivered", counts.delivered}, {"refused", counts.refused},
             {"unrouted", counts.unrouted}, {"pending", counts.pending()},   {"stray", counts.stray}};
    return object;
}

// A label value in the text format: backslash, double quote and line feed escaped.
std::string LabelValue(const std::string& text) {
    std::string escaped;
    // A name such as a"b becomes a\"b. Written plain, the quote would end the label early and the
    // rest of the line could not be parsed. Other characters need no escape.
    for (const char c : text) {
        if (c == '\\') {
            escaped += "\\\\";
        } else if (c == '"') {
            escaped += "\\\"";
        } else if (c == '\n') {
            escaped += "\\n";
        } else {
            escaped += c;
        }
    }
    return escaped;
}

std::string Metrics(Live& live) {
    std::ostringstream out;
    // Writes the two header lines that must come before a family's samples; every metric below
    // calls it first, with the same name its samples use.
    const auto family = [&](const char* name, const char* type, const char* help) {
        out << "# HELP " << name << ' ' << help << "\n# TYPE " << name << ' ' << type << '\n';
    };
    const refhost::Counts counts = live.host.ledger().counts();
    family("tiber_host_uptime_seconds", "gauge", "Seconds since the host started.");
    out << "tiber_host_uptime_seconds " << Uptime(live) << '\n';
    family("tiber_host_steps_played_total", "counter", "Steps played, from the steps and from POST /steps.");
    out << "tiber_host_steps_played_total " << live.stepsPlayed << '\n';
    family("tiber_host_messages_posted_total", "counter", "Messages the host posted.");
    out << "tiber_host_messages_posted_total " << counts.posted << '\n';
    family("tiber_host_messages_released_total", "counter", "Posted messages released, by how they ended.");
    // The three ways a posted message can end are labels of one family, so their sum is the number
    // released. Strays were not posted by the host and have a family of their own, which keeps
    // them out of that sum.
    for (const auto& [outcome, value] : {std::pair<const char*, uint64_t>{"delivered", counts.delivered},
                                         std::pair<const char*, uint64_t>{"refused", counts.refused},
                                         std::pair<const char*, uint64_t>{"unrouted", counts.unrouted}}) {
        out << "tiber_host_messages_released_total{outcome=\"" << outcome << "\"} " << value << '\n';
    }
    family("tiber_host_stray_deliveries_total", "counter", "Deliveries of messages the host did not post.");
    out << "tiber_host_stray_deliveries_total " << counts.stray << '\n';
    family("tiber_endpoint_deliveries_total", "counter", "Messages delivered to each endpoint.");
    for (const refhost::EndpointDecl& endpoint : live.config.endpoints()) {
        const auto it = live.deliveries.find(endpoint.name);
        out << "tiber_endpoint_deliveries_total{endpoint=\"" << LabelValue(endpoint.name) << "\"} "
            << (it == live.deliveries.end() ? 0 : it->second) << '\n';
    }
    // The format wants all samples of a family in one group. So each service is asked once, its
    // readings are kept, and the families are then written one by one across the services. Writing
    // service by service would split the families, and asking inside `each` would repeat the calls
    // for every family.
    std::vector<std::pair<std::string, Readings>> services;
    for (const refhost::ServiceInfo& info : live.host.services()) {
        services.emplace_back(info.name, Read(live.host, info.name));
    }
    // `value` picks one optional reading; the readings differ in type, hence the auto parameter. A
    // service without the reading gets no sample at all, as a 0 would claim a measurement that was
    // never made.
    const auto each = [&](const char* name, const char* type, const char* help, auto value) {
        family(name, type, help);
        for (const auto& [service, readings] : services) {
            if (const auto reading = value(readings)) {
                out << name << "{service=\"" << LabelValue(service) << "\"} " << *reading << '\n';
            }
        }
    };
    each("tiber_service_post_errors_total", "counter", "PostErrCount: relayed messages their destination refused.",
         [](const Readings& r) { return r.postErrCount; });
    each("tiber_service_no_destination_total", "counter", "NoDestCount: messages no pipe matched.",
         [](const Readings& r) { return r.noDestCount; });
    each("tiber_service_transforms", "gauge", "Entries in the service's transform table.",
         [](const Readings& r) { return r.transforms; });
    return out.str();
}

// Runs `answer` with the turn at the host, and turns what it throws into
// an error answer.
template <typename F>
void Answer(Live& live, httplib::Response& response, F&& answer) {
    try {
        // The lock is held for the whole of `answer`, so a slow call into a module delays the
        // other requests and the steps thread. When something is thrown, unwinding releases the
        // lock before a handler below builds the reply.
        const std::lock_guard<std::mutex> lock(live.turn);
        if (live.stopping) throw Refusal{503, "host", "the host is stopping"};
        answer();
        live.outStream.flush();
    } catch (const Refusal& refusal) {
        response.status = refusal.status;
        response.set_content(ErrorBody(refusal.field, refusal.message), "application/json");
    } catch (const Error& error) {
        // An Error that no handler has turned into a Refusal is put down to the request and gets
        // 400; any other std::exception is put down to the host and gets 500.
        response.status = 400;
        response.set_content(ErrorBody("body", error.what()), "application/json");
    } catch (const std::exception& error) {
        response.status = 500;
        response.set_content(ErrorBody("host", error.what()), "application/json");
    }
}

void SetJson(httplib::Response& response, const Json& object) {
    response.set_content(object.dump() + "\n", "application/json");
}

void AnswerMgr(Live& live, const httplib::Request& request, httplib::Response& response) {
    const std::string function = request.matches[1];
    // Body and service are checked before the function is looked up or called, so a malformed
    // request never gets as far as the module.
    const std::vector<std::pair<std::string, std::string>> params = BodyParameters(request);
    const std::string service = ServiceOf(live, Query(request));
    int32_t number = 0;
    try {
        // The try covers the lookup alone. A function that cannot be parsed or found becomes 404,
        // while an Error from Manage below passes on to Answer and becomes 400.
        number = Resolve(live.host, service, ParseFunctionRef(function));
    } catch (const Error& error) {
        throw Refusal{404, "function", error.what()};
    }
    const Outcome outcome = Manage(live.host, service, number, params);
    live.outReport->Answer(0, service, outcome.number, outcome.name, outcome.result, outcome.answer);
    // The events go through a Tee and not straight to the report, so that deliveries among them
    // are added to `live.deliveries`. Taking them here reports them with this request and not with
    // the next step.
    Tee(*live.outReport, nullptr, live.deliveries).Events(live.host.ledger().TakeEvents());
    SetJson(response, AnswerJson(service, outcome));
}

void AnswerTransforms(Live& live, const httplib::Request& request, httplib::Response& response) {
    const std::map<std::string, std::string> query = Query(request);
    const auto format = query.find("format");
    const bool xml = format != query.end() && format->second == "xml";
    // Without a format the reply is JSON. An unknown one is refused, so that a misspelt xml does
    // not quietly bring back JSON.
    if (format != query.end() && !xml && format->second != "json") {
        throw Refusal{400, "format", "format=" + Quoted(format->second) + ": give json or xml"};
    }
    const std::string service = ServiceOf(live, query);
    std::optional<Outcome> listing = AskByName(live.host, service, kListing);
    // Here the table is all that was asked for, so its absence is a 404; /services merely leaves
    // the count out.
    if (!listing) throw Refusal{404, "service", "service " + Quoted(service) + " does not offer " + kListing};
    if (xml) {
        response.set_content(TransformsSection(listing->answer), "application/xml");
        return;
    }
    Json transforms = Json::array();
    for (std::size_t row = 0; row < listing->answer.rowCount(); ++row) {
        const host::AnswerValue* text = listing->answer.At(row, chgerrinfo::kTextColumn);
        // A row with a missing cell stays in the list, with 0 or an empty text in its place, while
        // the XML form skips such a row.
        transforms.push_back(Json{{"errno", IntAt(listing->answer, row, chgerrinfo::kNumberColumn).value_or(0)},
                                  {"errorinfo", text != nullptr ? text->ToString() : ""}});
    }
    SetJson(response, Json{{"service", service}, {"transforms", transforms}});
}

// Every line is checked, function names included, before the first is played.
void AnswerSteps(Live& live, const httplib::Request& request, httplib::Response& response) {
    std::vector<std::pair<Step, int32_t>> steps;
    std::istringstream lines(request.body);
    int64_t line = 0;
    for (std::string text; std::getline(lines, text);) {
        ++line;
        // getline splits at the line feed and leaves the carriage return of a CRLF ending, which
        // would otherwise count as part of the step.
        if (!text.empty() && text.back() == '\r') text.pop_back();
        if (IsSkipped(text)) continue;
        int32_t function = 0;
        try {
            Step step = CheckedStep(live.host, live.config, kSource, text, line, &function);
            // The function number found by the check is kept beside its step and handed to
            // PlayStep, so the second loop looks up nothing again.
            steps.emplace_back(std::move(step), function);
        } catch (const Error& error) {
            throw Refusal{400, "line " + std::to_string(line), error.what()};
        }
    }
    std::ostringstream answer;
    const std::unique_ptr<Report> answerReport = MakeReport(answer, true);
    // The client gets every line as JSON, even when the host's own output is text or quiet. The
    // stream and its report are declared before the Tee that refers to them, and must stay so.
    Tee report(*live.outReport, answerReport.get(), live.deliveries);
    for (const auto& [step, function] : steps) {
        PlayStep(live.host, step, function, kSource, report, std::cerr);
        ++live.stepsPlayed;
    }
    response.set_content(answer.str(), "application/x-ndjson");
}

void Route(httplib::Server& server, const std::shared_ptr<Live>& shared, std::size_t maxBody) {
    Live* live = shared.get();  // the server is stopped before `shared` goes
    // Takes no turn and does not look at the host, so it answers even while a long step holds the
    // lock. It tells that the server is up, not that the modules are well.
    server.Get("/healthz", [](const httplib::Request&, httplib::Response& response) {
        SetJson(response, Json{{"status", "ok"}});
    });
    server.Get("/services", [live](const httplib::Request&, httplib::Response& response) {
        Answer(*live, response, [&] { SetJson(response, ServicesJson(*live)); });
    });
    server.Get("/stats", [live](const httplib::Request&, httplib::Response& response) {
        Answer(*live, response, [&] { SetJson(response, StatsJson(*live)); });
    });
    server.Get("/metrics", [live](const httplib::Request&, httplib::Response& response) {
        Answer(*live, response,
               [&] { response.set_content(Metrics(*live), "text/plain; version=0.0.4; charset=utf-8"); });
    });
    server.Get("/transforms", [live](const httplib::Request& request, httplib::Response& response) {
        Answer(*live, response, [&] { AnswerTransforms(*live, request, response); });
    });
    server.Post(R"(/mgr/([^/]+))", [live](const httplib::Request& request, httplib::Response& response) {
        Answer(*live, response, [&] { AnswerMgr(*live, request, response); });
    });
    server.Post("/steps", [live](const httplib::Request& request, httplib::Response& response) {
        Answer(*live, response, [&] { AnswerSteps(*live, request, response); });
    });
    // What the server answers by itself (an unknown path, a body over the
    // limit) gets a JSON error too.
    server.set_error_handler(httplib::Server::HandlerWithResponse([maxBody](const httplib::Request& request,
                                                                            httplib::Response& response) {
        // The handler also runs for the error statuses that Answer sets. Those replies already
        // have their JSON body, and Unhandled leaves them as they are.
        if (!response.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        if (response.status == 413) {
            response.set_content(ErrorBody("body", "the body is larger than " + std::to_string(maxBody) +
                                                       " bytes (serve --admin-max-body)"),
                                 "application/json");
        } else if (response.status == 404) {
            response.set_content(
                ErrorBody("path", request.method + " " + request.path +
                                      " is not an endpoint (GET /services, /transforms, /stats, /metrics, /healthz; "
                                      "POST /mgr/N, /steps)"),
                "application/json");
        } else {
            response.set_content(ErrorBody("request", "HTTP " + std::to_string(response.status)), "application/json");
        }
        return httplib::Server::HandlerResponse::Handled;
    }));
}

// --- the endpoint's socket ------------------------------------------------------

// Binds `server` to `address`; returns the address bound (the port chosen
// when 0 was asked). A Unix socket is made mode 0600; one left by a host
// that is gone is replaced, one that answers is not.
AdminAddress Bind(httplib::Server& server, AdminAddress address) {
    // Taken before the port can change, so that error messages name the address as it was asked
    // for.
    const std::string where = address.ToString();
#if !defined(_WIN32)
    if (address.kind == AdminAddress::Kind::kUnix) {
        struct stat info {};
        // lstat looks at the path itself and does not follow a symbolic link, so a link is refused
        // as not being a socket even when it points to one.
        if (lstat(address.host.c_str(), &info) == 0) {
            if (!S_ISSOCK(info.st_mode)) throw Error("--admin " + where + ": the path exists and is not a socket");
            const int probe = socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un peer{};
            peer.sun_family = AF_UNIX;
            std::memcpy(peer.sun_path, address.host.data(), address.host.size());
            // A socket's file stays behind when its process ends, so finding it proves nothing; a
            // connection that succeeds proves that someone listens. Without one the file is
            // removed, because bind fails on a path that exists.
            const bool answers =
                probe >= 0 && connect(probe, reinterpret_cast<const sockaddr*>(&peer), sizeof(peer)) == 0;
            if (probe >= 0) close(probe);
            if (answers) throw Error("--admin " + where + ": another program listens on that socket");
            unlink(address.host.c_str());
        }
        server.set_address_family(AF_UNIX);
        // Mask 0177 takes 0777 down to 0600, reading and writing for the owner alone. The file is
        // created with that mode, with no moment of wider access as there would be with a later
        // chmod. The mask belongs to the whole process, so it is put back right after the bind.
        const mode_t mask = umask(0177);
        // The port is not used; 0 would have the server ask the socket for one.
        const bool bound = server.bind_to_port(address.host, 1);
        // Saved at once, before the calls that follow can change errno.
        const int error = errno;
        umask(mask);
        if (!bound) throw Error("--admin " + where + ": cannot listen there: " + std::strerror(error));
        return address;
    }
#endif
    if (address.port == 0) {
        const int port = server.bind_to_any_port(address.host);
        if (port < 0) throw Error("--admin " + where + ": cannot listen there: " + std::strerror(errno));
        // The port the system picked replaces the 0, so the line Serve prints names one that
        // clients can connect to.
        address.port = port;
        return address;
    }
    if (!server.bind_to_port(address.host, address.port)) {
        throw Error("--admin " + where + ": cannot listen there: " + std::strerror(errno));
    }
    return address;
}

// --- signals ----------------------------------------------------------------------

#if defined(_WIN32)
std::atomic<StopRequest*> g_consoleStop{nullptr};

// The system calls this plain function on a thread of its own, with no object to work on, hence
// the global pointer. For Ctrl+C, TRUE keeps the default handler from running, which would end the
// process before the host is finished.
BOOL WINAPI OnConsoleEvent(DWORD) {
    StopRequest* stop = g_consoleStop.load();
    if (stop != nullptr) stop->Request(StopReason::kSignal);
    return TRUE;
}

// Ctrl+C and the console's close ask the host to stop.
class Signals {
public:
    explicit Signals(StopRequest& stop) {
        // The pointer is set before the handler is registered and cleared after it is removed, so
        // a registered handler has a target. There is one pointer, so only one Signals object may
        // exist at a time.
        g_consoleStop = &stop;
        SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
    }
    Signals(const Signals&) = delete;
    Signals& operator=(const Signals&) = delete;
    ~Signals() {
        SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
        g_consoleStop = nullptr;
    }
};
#else
// SIGINT and SIGTERM, blocked in every thread made after this, are taken
// by a thread of their own, which asks the host to stop.
class Signals {
public:
    explicit Signals(StopRequest& stop) {
        sigemptyset(&set_);
        sigaddset(&set_, SIGINT);
        sigaddset(&set_, SIGTERM);
        // A thread inherits the mask of the one that makes it, so this must run before any other
        // thread starts. In a thread with SIGTERM unblocked, the default action would end the
        // whole process without a proper stop.
        pthread_sigmask(SIG_BLOCK, &set_, &previous_);
        // sigwait hands the signal to ordinary code, which may lock the mutex inside Request; a
        // signal handler must not. The waiter takes one signal and ends. It refers to `stop` and
        // to this object, so `stop` must outlive both.
        waiter_ = std::thread([this, &stop] {
            int signal = 0;
            while (sigwait(&set_, &signal) != 0) {}
            if (!ending_) stop.Request(StopReason::kSignal);
        });
    }
    Signals(const Signals&) = delete;
    Signals& operator=(const Signals&) = delete;
    // Wakes the waiter, if no signal has, and gives the mask back.
    ~Signals() {
        // Set before the wakeup, so the waiter can tell this SIGTERM from a real one and does not
        // ask for a stop. The signal is aimed at the waiter alone, and the mask is given back only
        // after the join.
        ending_ = true;
        pthread_kill(waiter_.native_handle(), SIGTERM);
        waiter_.join();
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }

private:
    sigset_t set_{};
    sigset_t previous_{};
    std::atomic<bool> ending_{false};
    std::thread waiter_;
};
#endif

}  // namespace

bool HasAdminEndpoint() {
    return true;
}

int Serve(const std::string& configPath, const std::string& stepsPath, const Options& options,
          const ServeOptions& serve) {
    // Whatever depends on the user's input (the address, the configuration, the steps file) is
    // checked before a thread or a module is started, so an error here leaves nothing to shut
    // down.
    const AdminAddress address = ParseAdminAddress(serve.admin, "--admin");
    if (!address.loopback && !serve.allowRemote) {
        throw Error("--admin " + Quoted(serve.admin) +
                    " is not a loopback address: the endpoint changes what every message carries; give "
                    "--admin-allow-remote to listen there anyway");
    }
    const refhost::HostConfig config = refhost::HostConfig::Load(configPath, options.maxConfigBytes);
    std::unique_ptr<StepFile> file;
    if (!stepsPath.empty()) file = std::make_unique<StepFile>(stepsPath, 0, options.maxStepBytes);

    // Blocked before the services start, so that no thread of theirs takes the signals.
    const auto stop = std::make_shared<StopRequest>();
    Signals signals(*stop);
    refhost::Host host(config, HostOptionsOf(options));
    host.Start();
    const auto live = std::make_shared<Live>(host, config, *options.out, options.json, options.quiet, stop);
    // No other thread knows `live` yet, so the report is used here without taking the turn.
    live->outReport->Started(host.services());
    options.out->flush();

    httplib::Server server;
    // A connection keeps its thread while it is kept alive, so the pool must be larger than the
    // number of clients served together. httplib owns the pool it is given and deletes it.
    server.new_task_queue = [] { return new httplib::ThreadPool(kAdminThreads); };
    server.set_read_timeout(kAdminTimeoutSeconds, 0);
    server.set_write_timeout(kAdminTimeoutSeconds, 0);
    server.set_keep_alive_timeout(kAdminTimeoutSeconds);
    server.set_payload_max_length(serve.maxBody);
    Route(server, live, serve.maxBody);
    // Bound on this thread and not in the listener, so that an address in use throws out of Serve
    // instead of failing where nobody would see it.
    const AdminAddress bound = Bind(server, address);
    std::cerr << "tiber-host: admin endpoint on " << bound.ToString() << '\n';
    std::cerr.flush();
    std::atomic<bool> listened{false};
    std::thread listener([&server, &listened] {
        server.listen_after_bind();
        // Set whenever listen_after_bind returns, so the loop below also ends if listening fails
        // and is_running never becomes true.
        listened = true;
    });
    // stop() only ends a server that has begun to listen (or given up).
    while (!server.is_running() && !listened) std::this_thread::yield();

    std::shared_ptr<StepsThread> steps;
    std::thread player;
    if (file) {
        steps = std::make_shared<StepsThread>();
        steps->live = live;
        steps->file = std::move(file);
        // The lambda holds its own share of `steps`, and through it of `live` and the step file.
        // That keeps them alive for a thread that is detached at the end.
        player = std::thread([steps] { PlaySteps(steps); });
    } else {
        // Having no steps counts as having reached their end: with `exitAtEof` the host stops at
        // once, otherwise it serves until a signal comes.
        stop->Request(StopReason::kEndOfSteps);
    }
    const StopReason reason = stop->Wait(serve.exitAtEof);

    // stop makes listen_after_bind return, which it does once its worker threads have ended. After
    // the join no handler is running, so none can use the host or the report any more.
    server.stop();
    listener.join();
    {
        // Taking the turn waits for a step in progress to finish. From then on a steps thread that
        // gets the lock finds `stopping` set and leaves its loop without touching the host.
        const std::lock_guard<std::mutex> lock(live->turn);
        live->stopping = true;
    }
    if (player.joinable()) {
        // A steps thread still waiting for input would wait for ever.
        if (steps->done) {
            player.join();
        } else {
            player.detach();
        }
    }
#if !defined(_WIN32)
    // Removes the file that the bind created, so the path is free for the next start.
    if (bound.kind == AdminAddress::Kind::kUnix) unlink(bound.host.c_str());
#endif
    // The report and the stream are used without the turn from here on: the handlers have ended,
    // and `stopping` keeps the steps thread away. Finish runs before a step's error is thrown, so
    // the error does not skip it, though its status is then not returned.
    const int status = Finish(host, *live->outReport, *options.out);
    if (reason == StopReason::kStepError) throw Error(live->stepsError);
    return status;
}

}  // namespace tiberhost
