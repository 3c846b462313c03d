// Errors the reference host reports to the person who runs it.
#ifndef REFHOST_ERROR_H
#define REFHOST_ERROR_H

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "host/quoted.h"

namespace refhost {

// A problem with the host's input, or with a module it loads. what() is one
// line that says where ("<file>:<line>: ") and what is wrong.
class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message) : std::runtime_error(message) {}
};

// "<file>:<line>", or "<file>" when the line is unknown (0 or below).
std::string Where(const std::string& file, int64_t line);

// Input goes into a message only through Quoted or Excerpt (host/quoted.h).
using host::Excerpt;
using host::kQuoteLimit;
using host::Quoted;

}  // namespace refhost

#endif
