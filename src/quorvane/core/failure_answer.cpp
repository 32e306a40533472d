#include "quorvane/core/failure_answer.hpp"

#include "velkit/errors.hpp"
#include "velkit/pyfmt/pyfmt.hpp"

namespace quorvane {

namespace {

std::string itemText(const velkit::Value& v) { return v.is_string() ? v.get<std::string>() : velkit::pyRepr(v); }

}  // namespace

std::optional<std::string> answerFailure(const velkit::Value& answer) {
  if (!answer.is_object()) return std::nullopt;
  if (auto error = answer.find("error"); error != answer.end() && !error->is_null()) return itemText(*error);
  auto failed = answer.find("failed");
  if (failed == answer.end() || !failed->is_array() || failed->empty()) return std::nullopt;
  std::string text = "failed: ";
  for (std::size_t i = 0; i < failed->size(); ++i) text += (i ? ", " : "") + itemText((*failed)[i]);
  return text;
}

void throwIfFailureAnswer(const velkit::Value& answer) {
  if (auto failure = answerFailure(answer)) throw velkit::ValueError(*failure);
}

}  // namespace quorvane
