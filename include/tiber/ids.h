// Identifiers exchanged with the host, compared exactly (case-sensitive).
#ifndef TIBER_IDS_H
#define TIBER_IDS_H

#include <cstdint>

namespace tiber {
// Interfaces, for IKnown::QueryInterface (tiber/service.h).
constexpr const char kIdMessageService[] = "com.quarnel.tiber.messageservice";
constexpr const char kIdIoC[] = "com.quarnel.tiber.IoC";
constexpr const char kIdManager[] = "com.quarnel.tiber.Manager";

// Host services, for IIoC::SetDependService. A module's service keeps each
// one; the service base calls only the message factory (an IMsgFactory).
constexpr const char kDepConfig[] = "com.quarnel.tiber.config";
constexpr const char kDepMsgFactory[] = "com.quarnel.tiber.esbmessagefactory";
constexpr const char kDepLog[] = "com.quarnel.tiber.log";
constexpr const char kDepPack[] = "com.quarnel.tiber.t2packsvr";
constexpr const char kDepSecurity[] = "com.quarnel.tiber.security";

// Configuration kinds, for IIoC::SetConfigObject.
constexpr const char kConfigPlugin[] = "plugin";
constexpr const char kConfigPub[] = "pub";

// Control codes of IManager::Control.
constexpr int32_t kControlStart = 1;
constexpr int32_t kControlStop = 2;
constexpr int32_t kControlHookB = 3;
constexpr int32_t kControlHookA = 4;
}  // namespace tiber

#endif
