// The keys of a step's top level: which kinds there are, which keys each
// kind takes, and the checks a line's keys must pass, made as the parser
// reads them so that what is kept of a top level stays a handful of keys
// however many the line holds.
#ifndef TOOLS_TIBER_HOST_STEP_KEYS_H
#define TOOLS_TIBER_HOST_STEP_KEYS_H

#include <optional>
#include <string>
#include <vector>

#include "tools/tiber-host/steps.h"

namespace tiberhost {

// The top-level keys of one line. Each check returns the fault, in words
// for the reader of the steps file, or "" when there is none.
class TopKeys {
public:
    // A key as the parser reads it: given once, known to some kind, at most
    // one kind's own key, and taken by the kind once that is known.
    std::string Add(const std::string& key);
    // After the whole line: a kind was given, and every key that came
    // before the kind's own is one the kind takes.
    std::string Finish() const;
    // The kind, once its key was read.
    std::optional<Step::Kind> kind() const { return kind_; }

private:
    std::vector<std::string> keys_;
    std::optional<Step::Kind> kind_;
};

}  // namespace tiberhost

#endif
