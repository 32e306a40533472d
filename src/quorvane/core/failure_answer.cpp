/*
 * Decides whether a command's answer counts as a failure, and runs a command line so that errors
 * it logs count too. runLineOutcome awaits the line under its own part of the log origin, then
 * lineFailure consults the answer first and the logged errors second. The text found is kept in a
 * LineOutcome, and the two throwing functions turn such a text into a ValueError.
 */
#include "quorvane/core/failure_answer.hpp"

#include "velkit/errors.hpp"
#include "velkit/log_origin.hpp"
#include "velkit/pyfmt/pyfmt.hpp"

namespace quorvane {

namespace {

std::string itemText(const velkit::Value& v) { return v.is_string() ? v.get<std::string>() : velkit::pyRepr(v); }

}  // namespace

std::optional<std::string> answerFailure(const velkit::Value& answer) {
  if (!answer.is_object()) return std::nullopt;
  // A null "error" member counts as absent, so such an answer is still examined for a "failed"
  // list.
  if (auto error = answer.find("error"); error != answer.end() && !error->is_null()) {
    auto reason = answer.find("reason");
    if (reason == answer.end() || !reason->is_string() || reason->get<std::string>().empty()) return itemText(*error);
    return itemText(*error) + ": " + reason->get<std::string>();
  }
  auto failed = answer.find("failed");
  if (failed == answer.end() || !failed->is_array() || failed->empty()) return std::nullopt;
  std::string text = "failed: ";
  for (std::size_t i = 0; i < failed->size(); ++i) text += (i ? ", " : "") + itemText((*failed)[i]);
  return text;
}

std::optional<std::string> lineFailure(const velkit::Value& answer, const velkit::LogOrigin& origin) {
  if (auto failure = answerFailure(answer)) return failure;
  return origin.firstError();
}

void throwIfFailureAnswer(const velkit::Value& answer) {
  if (auto failure = answerFailure(answer)) throw velkit::ValueError(*failure);
}

void LineOutcome::throwIfFailed() const {
  if (failure) throw velkit::ValueError(*failure);
}

boost::asio::awaitable<LineOutcome> runLineOutcome(boost::asio::awaitable<velkit::Value> line) {
  auto part = velkit::LogOrigin::partOf(velkit::heldLogOrigin());
  LineOutcome out;
  // When the executor already follows log origins, a scope around the await is enough; otherwise
  // the wrapper coroutine keeps the part current while the line runs.
  if (velkit::followsLogOrigin(co_await boost::asio::this_coro::executor)) {
    // As withCurrentLogOrigin does, awaited in place: no coroutine of its own.
    velkit::LogOriginScope current(part.get());
    out.answer = co_await std::move(line);
  } else {
    out.answer = co_await velkit::withCurrentLogOrigin(part, std::move(line));
  }
  part->end();  // what it left running is no part of its outcome
  out.failure = lineFailure(out.answer, *part);
  co_return out;
}

}  // namespace quorvane
