#include "app/text_locale.hpp"

#include <clocale>
#include <string_view>

namespace quorvane::app {

void useEnvironmentCharset() {
  const char* taken = std::setlocale(LC_CTYPE, "");
  std::string_view name = taken ? taken : "C";
  if (name == "C" || name == "POSIX") std::setlocale(LC_CTYPE, "C.UTF-8");  // stays C without it
}

}  // namespace quorvane::app
