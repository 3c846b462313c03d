// The widths of the fixed text fields a service keeps, each counting its
// terminating zero byte, and the limits they follow from. Every field,
// buffer and limit on these texts derives from here.
#ifndef TIBER_RULES_FIELD_SIZES_H
#define TIBER_RULES_FIELD_SIZES_H

namespace tiber {

// A service's name keeps at most 261 characters, the host contract's width
// for service names; a longer one is cut. Pipes keep their fathers' and
// children's names, and compare destinations with them, at the same width.
constexpr int kMaxServiceNameLength = 261;
constexpr int kServiceNameSize = kMaxServiceNameLength + 1;

// The application name keeps the first 32 characters of the configured one.
constexpr int kMaxAppNameLength = 32;
constexpr int kAppNameSize = kMaxAppNameLength + 1;

// The application tag: the application name, '#', and the first 4
// characters of the configured application id.
constexpr int kAppIdInTag = 4;
constexpr int kAppTagSize = kMaxAppNameLength + 1 + kAppIdInTag + 1;

}  // namespace tiber

#endif
