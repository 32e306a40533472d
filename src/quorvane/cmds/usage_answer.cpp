#include "quorvane/cmds/usage_answer.hpp"

#include <string>

namespace quorvane::cmds {

namespace {
constexpr std::string_view kUsageLead = "Usage: ";
}  // namespace

bool isFailureAnswer(const velkit::Value& result) {
  if (!result.is_object()) return false;
  auto error = result.find("error");
  return error != result.end() && !error->is_null();
}

velkit::Value usageAnswer(std::string_view usage) {
  return velkit::Value{{"error", std::string(kUsageLead) + std::string(usage)}};
}

bool isUsageAnswer(const velkit::Value& result) {
  if (!result.is_object() || result.size() != 1) return false;
  auto error = result.find("error");
  return error != result.end() && error->is_string() &&
         std::string_view(error->get_ref<const std::string&>()).substr(0, kUsageLead.size()) == kUsageLead;
}

}  // namespace quorvane::cmds
