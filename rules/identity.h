// The identity a service reads at initialisation: the common configuration's
// "AppInfo" child and its four attributes. The one rule that the base's
// initialisation and the host's configuration check both follow.
//
// - Without an "AppInfo" child the identity cannot be read: init fails.
// - All four attributes are required (an empty text counts: it is a text);
//   init fails when any is absent, after every absent one is reported.
// - The application tag is the application name (its first
//   kMaxAppNameLength characters), '#', and the first kAppIdInTag characters
//   of the application id; it is empty unless both are present.
#ifndef TIBER_RULES_IDENTITY_H
#define TIBER_RULES_IDENTITY_H

#include "rules/field_sizes.h"

namespace tiber {

constexpr char kAppInfoSection[] = "AppInfo";
constexpr char kAppNameAttr[] = "AppName";
constexpr char kAppIdAttr[] = "AppID";
constexpr char kSvrNameAttr[] = "SvrName";
constexpr char kSvrIdAttr[] = "SvrID";

// The four texts as configured; each null when absent.
struct Identity {
    const char* appName = nullptr;
    const char* appId = nullptr;
    const char* svrName = nullptr;
    const char* svrId = nullptr;

    // Whether init may go on: all four are present.
    bool Complete() const noexcept {
        return appName != nullptr && appId != nullptr && svrName != nullptr && svrId != nullptr;
    }
};

// The "AppInfo" child of the common configuration `common`, or null (also
// for a null `common`). Over any node type with GetChild.
template <typename Node>
Node* AppInfoSection(Node* common) {
    return common != nullptr ? common->GetChild(kAppInfoSection) : nullptr;
}

// The identity read from `appInfo` (may be null: all absent). Over any node
// type with GetAttr.
template <typename Node>
Identity ReadIdentity(Node* appInfo) {
    Identity identity;
    if (appInfo == nullptr) return identity;
    identity.appName = appInfo->GetAttr(kAppNameAttr);
    identity.appId = appInfo->GetAttr(kAppIdAttr);
    identity.svrName = appInfo->GetAttr(kSvrNameAttr);
    identity.svrId = appInfo->GetAttr(kSvrIdAttr);
    return identity;
}

// Calls missing(name) with the name of each attribute `identity` lacks, in
// the order they are read: AppName, AppID, SvrName, SvrID.
template <typename Missing>
void ForEachMissing(const Identity& identity, Missing&& missing) {
    if (identity.appName == nullptr) missing(kAppNameAttr);
    if (identity.appId == nullptr) missing(kAppIdAttr);
    if (identity.svrName == nullptr) missing(kSvrNameAttr);
    if (identity.svrId == nullptr) missing(kSvrIdAttr);
}

// Writes the application tag of `identity` into `tag` (kAppTagSize bytes,
// always terminated): "<name>#<id>" cut as above, or "" unless both the
// application name and id are present. Never fails.
void MakeAppTag(char (&tag)[kAppTagSize], const Identity& identity) noexcept;

}  // namespace tiber

#endif
