// What a module will make of its "transforms" section, told before it runs.
//
// The module reads each child of <config><transforms> in order, skips one
// without "errno" or without "error_info", stores the rest under the number
// the "errno" text parses to (strtol-like: " 42abc" is 42, "abc" is 0), and
// lets a later child replace an earlier one with the same number; a second
// <transforms> section is never read. None of that is reported at run time,
// so the check reports it here.
#ifndef REFHOST_TRANSFORM_CHECK_H
#define REFHOST_TRANSFORM_CHECK_H

#include <string>
#include <vector>

#include "refhost/host_config.h"

namespace refhost {

struct Finding {
  enum class Kind { kSkipped, kNotPlain, kDuplicate, kEmptyText, kIgnoredSection };
  Kind kind;
  std::string service;  // the module instance
  int line = 0;         // of the transform's element
  std::string message;  // one line, without the location
};

// Every finding of every module instance, in file order.
std::vector<Finding> CheckTransforms(const HostConfig& config);

}  // namespace refhost

#endif
