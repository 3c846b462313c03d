/*
 * Turns the results of a host run, a management request or a configuration check into lines on a
 * stream, as readable text or as one JSON object per line. MakeReport picks one of two writers
 * behind the same interface and, when asked, wraps it in a third that drops most calls and hands
 * on the rest. Both writers share the helpers at the top, so texts are escaped the same way and
 * the transforms section comes from one function. The writers keep no state but a reference to the
 * stream: calls print in the order they come, and nothing here locks, so callers on several
 * threads must take turns.
 */
#include "tools/tiber-host/report.h"

#include <sstream>
#include <utility>

#include <nlohmann/json.hpp>

#include "chg_errinfo/vocabulary.h"
#include "host/config.h"
#include "refhost/error.h"

namespace tiberhost {
namespace {

using Json = nlohmann::ordered_json;

// Indent -1 keeps the whole value on one line, and a line feed inside a text comes out as an
// escape, so one value can never span two lines of output. Bytes that are not valid UTF-8 become
// the replacement character; with the library's default handler they would throw, and one odd text
// from a module would end the report.
std::string Dump(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Any kind other than kInt is written as text. An integer stays a JSON number, so 1 and "1" can be
// told apart in both formats.
Json ValueJson(const host::Value& value) {
    if (value.kind == host::Value::Kind::kInt) return Json(value.number);
    return Json(value.text);
}

// Tags and indexes become string keys, as JSON has no others: 100[2]="backend" turns into
// {"100":{"2":"backend"}}. A tag without values keeps its place as an empty object, the
// counterpart of "100[]" in the text form.
Json ItemsJson(const refhost::Items& items) {
    Json object = Json::object();
    for (const auto& [tag, values] : items) {
        Json item = Json::object();
        for (const auto& [index, value] : values) item[std::to_string(index)] = ValueJson(value);
        object[std::to_string(tag)] = std::move(item);
    }
    return object;
}

std::string SenderName(const std::string& name) {
    return name.empty() ? "(no sender)" : name;
}

}  // namespace

// Tag 3 with values 1 and 2 at indexes 0 and 1, followed by a tag 7 without values, gives 3[0]=1
// 3[1]=2 7[]. The tag is repeated for each value, so every piece can be read by itself.
std::string FormatItems(const refhost::Items& items) {
    std::string text;
    for (const auto& [tag, values] : items) {
        if (!text.empty()) text += ' ';
        if (values.empty()) {
            text += std::to_string(tag) + "[]";
            continue;
        }
        // The space between tags has been added by now, so the first value of a tag must not add
        // another; only later values of the same tag do.
        bool first = true;
        for (const auto& [index, value] : values) {
            if (!first) text += ' ';
            first = false;
            text += std::to_string(tag) + "[" + std::to_string(index) + "]=" + Dump(ValueJson(value));
        }
    }
    return text.empty() ? "(no items)" : text;
}

std::string TransformsSection(const host::MgrAnswer& listing) {
    bool hasNumber = false;
    bool hasText = false;
    // The columns are checked before any row is read. So a listing of the wrong shape throws even
    // when it has no rows, and a null cell in the loop below can only mean a row that is not
    // filled in.
    for (const host::AnswerColumn& column : listing.columns()) {
        hasNumber = hasNumber || column.name == chgerrinfo::kNumberColumn;
        hasText = hasText || column.name == chgerrinfo::kTextColumn;
    }
    if (!hasNumber || !hasText) {
        throw refhost::Error(
            "--transforms: the listing has no \"errno\" and \"errorinfo\" columns to make a section of");
    }
    std::string out = "<transforms>\n";
    for (std::size_t row = 0; row < listing.rowCount(); ++row) {
        const host::AnswerValue* number = listing.At(row, chgerrinfo::kNumberColumn);
        const host::AnswerValue* text = listing.At(row, chgerrinfo::kTextColumn);
        if (number == nullptr || text == nullptr) continue;  // a partial last row
        out += "  <transform errno=\"";
        // Both values go through the escaping, the number too, since ToString yields a text
        // whatever the cell's kind is.
        out += host::XmlAttributeValue(number->ToString());
        out += "\" error_info=\"";
        out += host::XmlAttributeValue(text->ToString());
        out += "\"/>\n";
    }
    out += "</transforms>\n";
    return out;
}

namespace {

// The readable form. It is meant for people, so it leaves out what is empty or zero in several
// places where the JSON writer states it; a new event or field needs a line in both classes.
class TextReport final : public Report {
public:
    explicit TextReport(std::ostream& out) : out_(out) {}

    void Started(const std::vector<refhost::ServiceInfo>& services) override {
        for (const refhost::ServiceInfo& service : services) {
            out_ << "started " << service.name << ": module " << service.moduleName << ", version " << service.version
                 << '\n';
        }
    }

    // The line number is dropped here; the JSON writer keeps it.
    void Note(int64_t, const std::string& text) override { out_ << "# " << text << '\n'; }

    void Posted(int64_t line, uint64_t serial, const std::string& from, const std::string& to,
                const refhost::Items& items) override {
        out_ << "line " << line << ": post #" << serial << ' ' << from << " -> " << to << ": " << FormatItems(items)
             << '\n';
    }

    void Events(const std::vector<refhost::Event>& events) override {
        using Kind = refhost::Event::Kind;
        for (const refhost::Event& event : events) {
            // There is no default case: an event kind added to the enum prints nothing here until
            // it gets a case of its own.
            switch (event.kind) {
                case Kind::kDelivered:
                    out_ << "  delivered #" << event.serial << " to " << event.service << " from "
                         << SenderName(event.sender) << ": " << FormatItems(event.items) << '\n';
                    // A trace is written as a JSON string, so one that contains line feeds still
                    // takes a single line and cannot be mistaken for other output.
                    for (const std::string& trace : event.traces) out_ << "    trace " << Dump(Json(trace)) << '\n';
                    break;
                case Kind::kRefused:
                    out_ << "  refused #" << event.serial << " by " << event.service << " (result " << event.result
                         << ")\n";
                    break;
                case Kind::kUnrouted:
                    out_ << "  unrouted #" << event.serial << ": released with no destination\n";
                    break;
                case Kind::kStray:
                    out_ << "  STRAY delivery to " << event.service << " from " << SenderName(event.sender)
                         << ": a message the host did not post, or one already released\n";
                    break;
            }
        }
    }

    void Pending(uint64_t serial) override { out_ << "  pending #" << serial << ": still held by a module\n"; }

    void Answer(int64_t line, const std::string& service, int32_t number, const std::string& name, int32_t result,
                const host::MgrAnswer& answer) override {
        const std::string indent = line > 0 ? "  " : "";
        if (line > 0) out_ << "line " << line << ": mgr ";
        out_ << service << ' ' << number;
        if (!name.empty()) out_ << ' ' << name;
        out_ << ": result " << result << '\n';
        // Print writes the whole table at once, so it goes to a string first and is then copied
        // line by line with the indent. As getline takes the line ends off and each line gets a
        // new one, the last line is complete even if the table does not end in a line feed.
        std::ostringstream table;
        answer.Print(table);
        std::istringstream lines(table.str());
        for (std::string text; std::getline(lines, text);) out_ << indent << text << '\n';
    }

    void Summary(const refhost::Counts& counts) override {
        out_ << "summary: posted " << counts.posted << ", delivered " << counts.delivered << ", refused "
             << counts.refused << ", unrouted " << counts.unrouted;
        // Pending and stray messages are named only when there are some, which keeps the usual
        // summary short. The JSON summary has both members at all times.
        if (counts.pending() != 0) out_ << ", pending " << counts.pending();
        if (counts.stray != 0) out_ << ", stray " << counts.stray;
        out_ << (counts.accounted() ? ": every message accounted for" : ": NOT EVERY MESSAGE IS ACCOUNTED FOR") << '\n';
    }

    void Transforms(const std::string& service, const host::MgrAnswer& listing, bool named) override {
        // The section is built before anything is written: if the listing lacks a column, the
        // exception leaves no lone XML comment in the output.
        const std::string section = TransformsSection(listing);
        if (named) out_ << "<!-- " << service << " -->\n";
        out_ << section;
    }

    void Version(const std::string& version, const std::vector<refhost::ServiceInfo>& modules) override {
        out_ << "tiber-host " << version << '\n';
        for (const refhost::ServiceInfo& module : modules) {
            out_ << module.name << ": module " << module.moduleName << ", version " << module.version << ", built "
                 << (module.buildStamp.empty() ? "(no stamp)" : module.buildStamp) << " (" << module.library << ")\n";
        }
    }

    void Findings(const refhost::HostConfig& config, const std::vector<refhost::Finding>& findings) override {
        // One line a finding, then one closing line in either case: the count, or a statement that
        // there was nothing to find. So silence never has to be read as success.
        for (const refhost::Finding& finding : findings) {
            out_ << config.Where(finding.line) << ": " << (finding.service.empty() ? "" : finding.service + ": ")
                 << finding.message << '\n';
        }
        if (findings.empty()) {
            out_ << config.file() << ": no findings in the configuration of " << config.modules().size()
                 << " module instance(s)\n";
        } else {
            out_ << findings.size() << " finding(s)\n";
        }
    }

private:
    std::ostream& out_;
};

// Writes one object per call to Line. Json here is the ordered kind, so members appear in the
// order in which they are written below, with "event" first; moving a member in an initializer
// changes the output.
class JsonReport final : public Report {
public:
    explicit JsonReport(std::ostream& out) : out_(out) {}

    void Started(const std::vector<refhost::ServiceInfo>& services) override {
        for (const refhost::ServiceInfo& service : services) {
            Line(Json{{"event", "started"},
                      {"service", service.name},
                      {"module", service.moduleName},
                      {"version", service.version}});
        }
    }

    void Note(int64_t line, const std::string& text) override {
        Line(Json{{"event", "note"}, {"line", line}, {"text", text}});
    }

    void Posted(int64_t line, uint64_t serial, const std::string& from, const std::string& to,
                const refhost::Items& items) override {
        Line(Json{{"event", "post"},
                  {"line", line},
                  {"message", serial},
                  {"from", from},
                  {"to", to},
                  {"items", ItemsJson(items)}});
    }

    void Events(const std::vector<refhost::Event>& events) override {
        for (const refhost::Event& event : events) Line(EventJson(event));
    }

    void Pending(uint64_t serial) override { Line(Json{{"event", "pending"}, {"message", serial}}); }

    void Answer(int64_t line, const std::string& service, int32_t number, const std::string& name, int32_t result,
                const host::MgrAnswer& answer) override {
        Json object{{"event", "answer"}};
        // "line" is left out for 0 and "name" when the function has none, so a reader must test
        // for these two members; the others are present in every answer.
        if (line > 0) object["line"] = line;
        object["service"] = service;
        object["function"] = number;
        if (!name.empty()) object["name"] = name;
        object["result"] = result;
        Json columns = Json::array();
        for (const host::AnswerColumn& column : answer.columns()) {
            // The type is a single character. Passed as a char it would be written as its numeric
            // code, so it is made a text of length one: 'S' gives "S" and not 83.
            columns.push_back(Json{{"name", column.name}, {"type", std::string(1, column.type)}});
        }
        object["columns"] = std::move(columns);
        object["rows"] = RowsJson(answer);
        Line(object);
    }

    void Summary(const refhost::Counts& counts) override {
        Line(Json{{"event", "summary"},
                  {"posted", counts.posted},
                  {"delivered", counts.delivered},
                  {"refused", counts.refused},
                  {"unrouted", counts.unrouted},
                  {"pending", counts.pending()},
                  {"stray", counts.stray},
                  {"accounted", counts.accounted()}});
    }

    // The `named` flag has no use here, because the object carries the service's name anyway. The
    // section is XML inside one JSON string, with its line feeds escaped.
    void Transforms(const std::string& service, const host::MgrAnswer& listing, bool) override {
        Line(Json{{"event", "transforms"}, {"service", service}, {"section", TransformsSection(listing)}});
    }

    void Version(const std::string& version, const std::vector<refhost::ServiceInfo>& modules) override {
        Json list = Json::array();
        for (const refhost::ServiceInfo& module : modules) {
            list.push_back(Json{{"service", module.name},
                                {"library", module.library},
                                {"module", module.moduleName},
                                {"version", module.version},
                                {"built", module.buildStamp}});
        }
        Json object{{"event", "version"}, {"tiber-host", version}};
        // Without a configuration there are no modules to list, and the member is left out instead
        // of being an empty array.
        if (!modules.empty()) object["modules"] = std::move(list);
        Line(object);
    }

    void Findings(const refhost::HostConfig& config, const std::vector<refhost::Finding>& findings) override {
        for (const refhost::Finding& finding : findings) {
            Json object{{"event", "finding"},
                        {"file", config.file()},
                        {"line", finding.line},
                        {"kind", refhost::KindName(finding.kind)}};
            if (!finding.service.empty()) object["service"] = finding.service;
            object["message"] = finding.message;
            Line(object);
        }
        // Written after the findings even when there are none, so a reader knows that the check
        // ran to its end and how many findings to expect before this line.
        Line(Json{{"event", "checked"},
                  {"file", config.file()},
                  {"modules", config.modules().size()},
                  {"findings", findings.size()}});
    }

private:
    // The only place in this class that writes to the stream. Going through Dump and adding the
    // line feed here is what keeps the rule of one object per line.
    void Line(const Json& object) { out_ << Dump(object) << '\n'; }

    static Json EventJson(const refhost::Event& event) {
        using Kind = refhost::Event::Kind;
        // Starts as null and is filled by the case that matches. A kind without a case would come
        // out as a line holding just null.
        Json object;
        switch (event.kind) {
            case Kind::kDelivered:
                object = Json{{"event", "delivered"},
                              {"message", event.serial},
                              {"to", event.service},
                              {"from", event.sender},
                              {"items", ItemsJson(event.items)}};
                if (!event.traces.empty()) object["traces"] = event.traces;
                break;
            case Kind::kRefused:
                object = Json{
                    {"event", "refused"}, {"message", event.serial}, {"by", event.service}, {"result", event.result}};
                break;
            case Kind::kUnrouted:
                object = Json{{"event", "unrouted"}, {"message", event.serial}};
                break;
            case Kind::kStray:
                object = Json{{"event", "stray"}, {"to", event.service}, {"from", event.sender}};
                break;
        }
        return object;
    }

    // Each row's values in column order, up to the first missing one.
    static Json RowsJson(const host::MgrAnswer& answer) {
        Json rows = Json::array();
        for (std::size_t row = 0; row < answer.rowCount(); ++row) {
            Json values = Json::array();
            for (std::size_t column = 0; column < answer.columns().size(); ++column) {
                const host::AnswerValue* value = answer.At(row, column);
                // Stopping at the first missing cell, and not skipping it, keeps the position of
                // each value equal to that of its column. With three columns and the second
                // missing, the row has one value, even if the third is there.
                if (value == nullptr) break;
                if (value->kind == host::AnswerValue::Kind::kInt) {
                    values.push_back(value->number);
                } else {
                    values.push_back(value->text);
                }
            }
            rows.push_back(std::move(values));
        }
        return rows;
    }

    std::ostream& out_;
};

// Passes on the summary and the sections alone.
class QuietReport final : public Report {
public:
    // Takes ownership of the real writer, so the caller holds a single object whether or not the
    // report is quiet.
    explicit QuietReport(std::unique_ptr<Report> inner) : inner_(std::move(inner)) {}

    void Started(const std::vector<refhost::ServiceInfo>&) override {}
    void Note(int64_t, const std::string&) override {}
    void Posted(int64_t, uint64_t, const std::string&, const std::string&, const refhost::Items&) override {}
    void Events(const std::vector<refhost::Event>&) override {}
    void Pending(uint64_t) override {}
    void Answer(int64_t, const std::string&, int32_t, const std::string&, int32_t, const host::MgrAnswer&) override {}
    void Summary(const refhost::Counts& counts) override { inner_->Summary(counts); }
    void Transforms(const std::string& service, const host::MgrAnswer& listing, bool named) override {
        inner_->Transforms(service, listing, named);
    }
    // The version record and the findings are not lines of a run, so they pass through as well.
    void Version(const std::string& version, const std::vector<refhost::ServiceInfo>& modules) override {
        inner_->Version(version, modules);
    }
    void Findings(const refhost::HostConfig& config, const std::vector<refhost::Finding>& findings) override {
        inner_->Findings(config, findings);
    }

private:
    std::unique_ptr<Report> inner_;
};

}  // namespace

std::unique_ptr<Report> MakeReport(std::ostream& out, bool json, bool quiet) {
    std::unique_ptr<Report> report;
    if (json) {
        report = std::make_unique<JsonReport>(out);
    } else {
        report = std::make_unique<TextReport>(out);
    }
    // The wrapper goes around whichever writer was chosen, so quiet works the same for text and
    // JSON.
    if (quiet) return std::make_unique<QuietReport>(std::move(report));
    return report;
}

}  // namespace tiberhost
