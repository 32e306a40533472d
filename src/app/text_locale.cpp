#include "app/text_locale.hpp"

#include <clocale>
#include <cstdlib>
#include <string>
#include <string_view>

namespace quorvane::app {

void useEnvironmentCharset() {
  const char* taken = std::setlocale(LC_CTYPE, "");
  std::string_view name = taken ? taken : "C";
  if (name == "C" || name == "POSIX") std::setlocale(LC_CTYPE, "C.UTF-8");  // stays C without it
  // The line editor sets LC_CTYPE from the first of LC_ALL, LC_CTYPE and LANG that is set at the
  // start of each line: naming the locale chosen here makes that setting change nothing.
  const char* chosen = std::setlocale(LC_CTYPE, nullptr);
  std::string chosenName = chosen ? chosen : "C";
  const char* all = std::getenv("LC_ALL");
  const char* variable = all && *all ? "LC_ALL" : "LC_CTYPE";
  const char* named = std::getenv(variable);
  if (!named || chosenName != named) ::setenv(variable, chosenName.c_str(), 1);
}

}  // namespace quorvane::app
