/*
 * Works out from the parsed configuration alone what each module will make of it, and collects the
 * problems as findings. CheckConfig looks at the common section once, then gives each module a
 * ModuleCheck of its own; the walk over the transforms feeds that object one entry at a time,
 * taken or skipped. They append to one shared vector as they meet problems, and a final stable
 * sort puts it in line order, keeping the reporting order within a line.
 */
#include "refhost/config_check.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>

#include "chg_errinfo/transform_rule.h"
#include "refhost/error.h"
#include "rules/identity.h"
#include "rules/number.h"

namespace refhost {
namespace {

// A text as the findings show it: in double quotes, cut like any input.
std::string Text(const char* text) {
    return Quoted(text, '"');
}

// An optional '-' and digits, nothing else: a plain number, or one out of
// range.
bool IsDecimal(const char* text) {
    if (*text == '-') ++text;
    // Catches "" and a lone "-": the loop below would run zero times on either and accept it.
    if (*text == '\0') return false;
    for (; *text != '\0'; ++text) {
        if (*text < '0' || *text > '9') return false;
    }
    return true;
}

// Adds at most one finding, with an empty service because it concerns no single module. The node
// from config.common() must not be null, since its line is read for the message.
void CheckCommon(const HostConfig& config, std::vector<Finding>& findings) {
    host::ConfigNode* common = config.common();
    host::ConfigNode* appInfo = tiber::AppInfoSection(common);
    if (appInfo == nullptr) {
        findings.push_back(Finding{Finding::Kind::kNoAppInfo, "", common->line(),
                                   "<common> has no AppInfo child: every module's init will fail (it needs "
                                   "AppInfo with AppName, AppID, SvrName and SvrID)"});
        return;
    }
    // Gathers the absent names into one message: AppID and then SvrID give "AppID, SvrID".
    std::string missing;
    tiber::ForEachMissing(tiber::ReadIdentity(appInfo),
                          [&](const char* name) { missing += (missing.empty() ? "" : ", ") + std::string(name); });
    if (missing.empty()) return;
    findings.push_back(Finding{Finding::Kind::kNoAppInfo, "", appInfo->line(),
                               "AppInfo has no " + missing + " attribute: every module's init will fail"});
}

// The findings of one module service's configuration.
class ModuleCheck {
public:
    ModuleCheck(const ModuleDecl& decl, std::vector<Finding>& findings) : decl_(decl), findings_(findings) {}

    void Report(Finding::Kind kind, int line, std::string message) {
        findings_.push_back(Finding{kind, decl_.name, line, std::move(message)});
    }

    // Every <transforms> after `section`, the one the module reads.
    void IgnoredSections(host::ConfigNode* section) {
        for (host::ConfigNode* other = section->NextSibling(); other != nullptr; other = other->NextSibling()) {
            if (std::strcmp(other->name(), chgerrinfo::kTransformsSection) != 0) continue;
            Report(Finding::Kind::kIgnoredSection, other->line(),
                   "this <transforms> is never read: the module reads only the first one, at line " +
                       std::to_string(section->line()));
        }
    }

    // An entry the table takes, stored under `key`.
    void Entry(host::ConfigNode* node, int32_t key, const chgerrinfo::TransformEntry& entry) {
        // One entry can give up to three findings, as the number, the repetition and the text are
        // tested independently.
        const int line = node->line();
        const char* number = entry.number;
        const char* text = entry.text;
        const std::string problem = ErrnoProblem(number);
        if (!problem.empty()) {
            // "99999999999" is all digits, so its trouble is the range; "12x" fails IsDecimal and
            // is called not plain.
            Report(IsDecimal(number) ? Finding::Kind::kOutOfRange : Finding::Kind::kNotPlain, line, problem);
        }
        // Looks up the parsed key, not the attribute's text, so two spellings stored under one
        // number count as a repetition.
        const auto earlier = stored_.find(key);
        if (earlier != stored_.end()) {
            Report(Finding::Kind::kDuplicate, line,
                   "errno " + std::to_string(key) + " repeats line " + std::to_string(earlier->second.line) +
                       ": this line's text " + Text(text) + " replaces " + Text(earlier->second.text.c_str()));
        }
        if (text[0] == '\0') {
            Report(Finding::Kind::kEmptyText, line,
                   "error_info is empty; messages with errno " + std::to_string(key) + " get an empty error text");
        }
        stored_[key] = Stored{line, text};
    }

    // An entry the table skips.
    void Skipped(host::ConfigNode* node, const chgerrinfo::TransformEntry& skipped) {
        // The walk must pass an entry with at least one null field: the last branch takes a
        // present number to mean that the text is absent.
        const char* missing = skipped.number == nullptr && skipped.text == nullptr
                                  ? "no errno and no error_info attribute"
                              : skipped.number == nullptr ? "no errno attribute"
                                                          : "no error_info attribute";
        Report(Finding::Kind::kSkipped, node->line(), "transform skipped: " + std::string(missing));
    }

    // How many numbers the table will hold.
    std::size_t Numbers() const { return stored_.size(); }

private:
    struct Stored {
        int line;
        std::string text;
    };

    const ModuleDecl& decl_;
    std::vector<Finding>& findings_;
    // Holds one element per distinct key, the latest entry winning, so its size is the table's
    // size: three entries with two distinct numbers count 2.
    std::map<int32_t, Stored> stored_;
};

// Answers how many numbers the table will hold.
std::size_t CheckModule(const ModuleDecl& decl, std::vector<Finding>& findings) {
    ModuleCheck check(decl, findings);
    if (decl.plugin == nullptr) {
        check.Report(Finding::Kind::kNoConfig, decl.line,
                     "no <config>: the module is handed no \"plugin\" configuration; a module built on the service "
                     "base writes an assertion line to standard error at every start and runs on its defaults (an "
                     "empty <config/> is enough)");
        return 0;
    }
    host::ConfigNode* section = chgerrinfo::TransformsSection(decl.plugin);
    if (section == nullptr) return 0;
    // Reported before the entries, although these sections stand later in the file; the sort in
    // CheckConfig moves them into place.
    check.IgnoredSections(section);
    chgerrinfo::ForEachTransformEntry(
        section,
        [&check](host::ConfigNode* node, int32_t key, const chgerrinfo::TransformEntry& entry) {
            check.Entry(node, key, entry);
        },
        [&check](host::ConfigNode* node, const chgerrinfo::TransformEntry& skipped) { check.Skipped(node, skipped); });
    return check.Numbers();
}

}  // namespace

std::string ErrnoProblem(const char* number) {
    if (tiber::IsPlainInt32(number)) return "";
    const std::string stored = std::to_string(tiber::ParseInt32(number));
    // IsPlainInt32 has already failed here, so an optional minus followed by digits is taken to be
    // out of range. The text must not be null.
    if (IsDecimal(number)) return "errno=" + Text(number) + " is out of range, stored as " + stored;
    return "errno=" + Text(number) + " is not a plain decimal number; it is stored under " + stored;
}

const char* KindName(Finding::Kind kind) {
    switch (kind) {
        case Finding::Kind::kNoAppInfo:
            return "no_appinfo";
        case Finding::Kind::kNoConfig:
            return "no_config";
        case Finding::Kind::kSkipped:
            return "skipped";
        case Finding::Kind::kNotPlain:
            return "not_plain";
        case Finding::Kind::kOutOfRange:
            return "out_of_range";
        case Finding::Kind::kDuplicate:
            return "duplicate";
        case Finding::Kind::kEmptyText:
            return "empty_text";
        case Finding::Kind::kIgnoredSection:
            return "ignored_section";
        case Finding::Kind::kLibrary:
            return "library";
        case Finding::Kind::kEntry:
            return "entry";
    }
    // The switch has no default, so a compiler that warns about unhandled enumerators can point at
    // a new Kind; this line answers for a value outside the enumeration.
    return "unknown";
}

std::vector<Finding> CheckConfig(const HostConfig& config, std::vector<TableSize>* tables) {
    std::vector<Finding> findings;
    CheckCommon(config, findings);
    for (const ModuleDecl& decl : config.modules()) {
        const std::size_t numbers = CheckModule(decl, findings);
        // Appends without clearing, and also for a module without configuration, with 0 numbers.
        if (tables != nullptr) tables->push_back(TableSize{decl.name, numbers});
    }
    // Elements do not overlap in the file, so line order is file order.
    std::stable_sort(findings.begin(), findings.end(),
                     [](const Finding& a, const Finding& b) { return a.line < b.line; });
    return findings;
}

}  // namespace refhost
