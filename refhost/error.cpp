/*
 * Builds the location part of messages, leaving out an unknown line.
 */
#include "refhost/error.h"

namespace refhost {

std::string Where(const std::string& file, int64_t line) {
    return line > 0 ? file + ":" + std::to_string(line) : file;
}

}  // namespace refhost
