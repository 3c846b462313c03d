#include "tools/tiber-host/step_keys.h"

#include <optional>
#include <string>
#include <vector>

#include "refhost/error.h"

namespace tiberhost {
namespace {

using refhost::Quoted;

const char* KindName(Step::Kind kind) {
    switch (kind) {
        case Step::Kind::kPost:
            return "post";
        case Step::Kind::kMgr:
            return "mgr";
        case Step::Kind::kNote:
            return "note";
    }
    return "";
}

// The keys each kind of step takes, the first being the kind's own.
const std::vector<std::string>& KeysOf(Step::Kind kind) {
    static const std::vector<std::string> post = {"post", "from", "items"};
    static const std::vector<std::string> mgr = {"mgr", "function", "params"};
    static const std::vector<std::string> note = {"note"};
    switch (kind) {
        case Step::Kind::kPost:
            return post;
        case Step::Kind::kMgr:
            return mgr;
        case Step::Kind::kNote:
            return note;
    }
    return note;
}

std::string KeyList(Step::Kind kind) {
    std::string list;
    for (const std::string& key : KeysOf(kind)) list += (list.empty() ? "" : ", ") + key;
    return list;
}

// The kind whose own key `key` is.
std::optional<Step::Kind> KindOf(const std::string& key) {
    for (const Step::Kind kind : {Step::Kind::kPost, Step::Kind::kMgr, Step::Kind::kNote}) {
        if (KeysOf(kind).front() == key) return kind;
    }
    return std::nullopt;
}

// Whether a step of `kind` takes `key` (the kind's own key among them).
bool Takes(Step::Kind kind, const std::string& key) {
    for (const std::string& known : KeysOf(kind)) {
        if (known == key) return true;
    }
    return false;
}

std::string NotTaken(Step::Kind kind, const std::string& key) {
    return "a " + std::string(KindName(kind)) + " step has no key " + Quoted(key) + " (it takes: " + KeyList(kind) +
           ")";
}

const char* const kOneKind = "a step has exactly one of \"post\", \"mgr\" and \"note\"";

}  // namespace

std::string TopKeys::Add(const std::string& key) {
    for (const std::string& given : keys_) {
        if (given == key) return "the key " + Quoted(key) + " is given twice";
    }
    keys_.push_back(key);
    const std::optional<Step::Kind> kind = KindOf(key);
    if (kind && kind_) return kOneKind;
    if (kind) kind_ = kind;
    if (kind_ && !Takes(*kind_, key)) return NotTaken(*kind_, key);
    // Refused at once, kind or no kind.
    if (!Takes(Step::Kind::kPost, key) && !Takes(Step::Kind::kMgr, key) && !Takes(Step::Kind::kNote, key)) {
        return "a step has no key " + Quoted(key) + " (a post step takes " + KeyList(Step::Kind::kPost) +
               "; a mgr step " + KeyList(Step::Kind::kMgr) + "; a note step " + KeyList(Step::Kind::kNote) + ")";
    }
    return "";
}

std::string TopKeys::Finish() const {
    if (!kind_) return kOneKind;
    // A key that came before the one that tells the kind.
    for (const std::string& key : keys_) {
        if (!Takes(*kind_, key)) return NotTaken(*kind_, key);
    }
    return "";
}

}  // namespace tiberhost
