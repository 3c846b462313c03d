// Which entries of a <transforms> section make the rewriter's table: the one
// rule that the module's loading and the host's configuration check both
// follow, so that the check cannot tell a different story from the load.
//
// The table comes from the first child called "transforms" of the module's
// own configuration; a second such section is never read. Its children are
// read in order:
// - a child without an "errno" or without an "error_info" attribute is
//   skipped (an empty text counts: it is a text);
// - every other child counts, under the number its "errno" text parses to
//   by tiber::ParseInt32 (" 42abc" is 42, "abc" is 0, a number out of the
//   int32 range the nearest end of it);
// - a later child replaces an earlier one with the same number.
//
// Header-only, over any node type with the configuration object's
// GetChild/FirstChild/NextSibling/GetAttr, so that the module (over
// IConfigObject) and the host (over its own nodes) walk with the same code.
// The one header of the module's room that the host side may include: it
// includes nothing of the module's.
#ifndef CHG_ERRINFO_TRANSFORM_RULE_H
#define CHG_ERRINFO_TRANSFORM_RULE_H

#include <cstdint>

#include "rules/number.h"

namespace chgerrinfo {

constexpr char kTransformsSection[] = "transforms";
constexpr char kTransformNumberAttr[] = "errno";
constexpr char kTransformTextAttr[] = "error_info";

// One child of the section as the rule sees it.
struct TransformEntry {
    const char* number;  // the "errno" text; null when absent
    const char* text;    // the "error_info" text; null when absent
    // Whether the entry makes the table; when false it is skipped.
    bool Counts() const noexcept { return number != nullptr && text != nullptr; }
    // The number the entry is stored under (meaningful when it counts).
    int32_t Key() const noexcept { return tiber::ParseInt32(number); }
};

// The section the table is read from: the first "transforms" child of the
// module's configuration `config`, or null (also for a null `config`).
template <typename Node>
Node* TransformsSection(Node* config) {
    return config != nullptr ? config->GetChild(kTransformsSection) : nullptr;
}

// Walks the children of `section` (may be null) in order and calls
// counted(node, key, entry) for each that counts and skipped(node, entry)
// for each that does not. Storing each counted entry by assignment under its key
// gives "a later child replaces an earlier one".
template <typename Node, typename Counted, typename Skipped>
void ForEachTransformEntry(Node* section, Counted&& counted, Skipped&& skipped) {
    if (section == nullptr) return;
    for (Node* node = section->FirstChild(); node != nullptr; node = node->NextSibling()) {
        const TransformEntry entry{node->GetAttr(kTransformNumberAttr), node->GetAttr(kTransformTextAttr)};
        if (entry.Counts()) {
            counted(node, entry.Key(), entry);
        } else {
            skipped(node, entry);
        }
    }
}

}  // namespace chgerrinfo

#endif
