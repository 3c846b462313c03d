/*
 * Replays how a module would load its transforms and reports what would be skipped, replaced or
 * read differently than written. CheckModule walks one module's section in order, keeping a table
 * of the entries stored so far to recognise repeats. CheckTransforms gathers the findings of the
 * configured modules and sorts them by line.
 */
#include "refhost/transform_check.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>

#include "Class/number.h"
#include "refhost/error.h"

namespace refhost {
namespace {

std::string Text(const char* text) { return "\"" + std::string(text) + "\""; }

void CheckModule(const ModuleDecl& decl, std::vector<Finding>& findings) {
  if (decl.plugin == nullptr) return;
  host::ConfigNode* section = decl.plugin->GetChild("transforms");
  if (section == nullptr) return;

  auto report = [&](Finding::Kind kind, int line, std::string message) {
    findings.push_back(Finding{kind, decl.name, line, std::move(message)});
  };
  // GetChild gave the section that is read, so only the siblings after it can be ignored ones.
  for (host::ConfigNode* other = section->NextSibling(); other != nullptr; other = other->NextSibling()) {
    if (std::strcmp(other->name(), "transforms") != 0) continue;
    report(Finding::Kind::kIgnoredSection, other->line(),
           "this <transforms> is never read: the module reads only the first one, at line " +
               std::to_string(section->line()));
  }
  struct Stored {
    int line;
    std::string text;
  };
  std::map<int32_t, Stored> stored;

  for (host::ConfigNode* entry = section->FirstChild(); entry != nullptr; entry = entry->NextSibling()) {
    const int line = entry->line();
    const char* number = entry->GetAttr("errno");
    const char* text = entry->GetAttr("error_info");
    if (number == nullptr || text == nullptr) {
      const char* missing = number == nullptr && text == nullptr ? "no errno and no error_info attribute"
                            : number == nullptr                  ? "no errno attribute"
                                                                 : "no error_info attribute";
      report(Finding::Kind::kSkipped, line, "transform skipped: " + std::string(missing));
      // A skipped entry never reaches the table, so a later entry with the same number is no
      // duplicate of it.
      continue;
    }
    const int32_t key = tiber::ParseInt32(number);
    // The entry is still stored, under the parsed key: "+7" is reported and goes under 7,
    // "3000000000" under 2147483647.
    if (!tiber::IsPlainInt32(number)) {
      report(Finding::Kind::kNotPlain, line,
             "errno=" + Text(number) + " is not a plain decimal number; it is stored under " +
                 std::to_string(key));
    }
    // Compares parsed numbers, not texts, so "7" and "+7" collide.
    const auto earlier = stored.find(key);
    if (earlier != stored.end()) {
      report(Finding::Kind::kDuplicate, line,
             "errno " + std::to_string(key) + " repeats line " + std::to_string(earlier->second.line) +
                 ": this line's text " + Text(text) + " replaces " + Text(earlier->second.text.c_str()));
    }
    if (text[0] == '\0') {
      report(Finding::Kind::kEmptyText, line,
             "error_info is empty; messages with errno " + std::to_string(key) + " get an empty error text");
    }
    stored[key] = Stored{line, text};
  }
}

}  // namespace

std::vector<Finding> CheckTransforms(const HostConfig& config) {
  std::vector<Finding> findings;
  // CheckModule reports ignored sections before the entries of the first one, so its findings can
  // be out of line order. The stable sort mends that and keeps several findings on one line in the
  // order they were made.
  for (const ModuleDecl& decl : config.modules()) CheckModule(decl, findings);
  // Modules do not overlap in the file, so line order is file order.
  std::stable_sort(findings.begin(), findings.end(),
                   [](const Finding& a, const Finding& b) { return a.line < b.line; });
  return findings;
}

}  // namespace refhost
