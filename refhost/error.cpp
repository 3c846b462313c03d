#include "refhost/error.h"

namespace refhost {

std::string Where(const std::string& file, int line) {
  return line > 0 ? file + ":" + std::to_string(line) : file;
}

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

}  // namespace refhost
