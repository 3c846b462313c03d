/*
 * Builds a report in a stack buffer and hands it over in one fwrite.
 */
#include "Class/diagnostics.h"

#include <cstdio>

namespace tiber {

void ReportBrokenPrecondition(const DiagSite& site) noexcept {
    char line[512];
    int n = std::snprintf(line, sizeof line, "Assertion failed: %s, file %s, line %d\n", site.expression, site.file,
                          site.line);
    if (n < 0) return;
    // snprintf returns the uncut length: 600 becomes 511, the text actually held.
    if (static_cast<size_t>(n) >= sizeof line) n = static_cast<int>(sizeof line) - 1;
    std::fwrite(line, 1, static_cast<size_t>(n), stderr);
    std::fflush(stderr);
}

}  // namespace tiber
