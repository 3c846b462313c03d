/*
 * Builds the application tag in a fixed buffer, cutting both parts to their widths.
 */
#include "rules/identity.h"

#include <cstdio>
#include <cstring>

namespace tiber {

void MakeAppTag(char (&tag)[kAppTagSize], const Identity& identity) noexcept {
    std::memset(tag, 0, sizeof tag);
    if (identity.appName == nullptr || identity.appId == nullptr) return;
    // For example, "Billing" with id "123456" gives "Billing#1234".
    std::snprintf(tag, sizeof tag, "%.*s#%.*s", kMaxAppNameLength, identity.appName, kAppIdInTag, identity.appId);
}

}  // namespace tiber
