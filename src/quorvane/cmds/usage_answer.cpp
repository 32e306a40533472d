/*
 * Builds the one-key error map for a command typed without its needed words, and recognises such a
 * map again by the same two text constants, so both directions change together.
 */
#include "quorvane/cmds/usage_answer.hpp"

#include <string>

namespace quorvane::cmds {

namespace {
constexpr std::string_view kUsageLead = "Usage: ";
constexpr std::string_view kRequired = " is required. ";
}  // namespace

velkit::Value usageAnswer(std::string_view usage, std::string_view missing) {
  std::string text = missing.empty() ? std::string() : std::string(missing) + std::string(kRequired);
  return velkit::Value{{"error", text + std::string(kUsageLead) + std::string(usage)}};
}

bool isUsageAnswer(const velkit::Value& result) {
  if (!result.is_object() || result.size() != 1) return false;
  auto error = result.find("error");
  if (error == result.end() || !error->is_string()) return false;
  std::string_view text = error->get_ref<const std::string&>();
  auto lead = text.find(kUsageLead);
  // "id is required. Usage: ..." passes because the text before the lead ends with the required
  // phrase; an error that merely mentions the lead midway does not.
  return lead == 0 || (lead != std::string_view::npos && text.substr(0, lead).ends_with(kRequired));
}

}  // namespace quorvane::cmds
