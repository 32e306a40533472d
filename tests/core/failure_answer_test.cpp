// Which answers fail what ran them, and the message they fail with.
#include "quorvane/core/failure_answer.hpp"

#include <gtest/gtest.h>

#include "velkit/errors.hpp"

namespace qtest {

using velkit::Value;

// A map fails through a non-null "error", given as its text or, for another value, its repr, with
// ": " and the "reason" added when that is non-empty text. It also fails through a non-empty list
// under "failed", whose items are joined by ", ", so {"998", "999"} gives "failed: 998, 999".
TEST(FailureAnswer, ErrorMapsAndFailedItemsFailOtherAnswersDoNot) {
  struct Case {
    Value answer;
    // Empty when the answer is no failure, else the exact message, which both functions must give.
    std::optional<std::string> failure;
  } cases[] = {
      {Value{{"error", "No options returned"}}, "No options returned"},
      {Value{{"symbol", "SPY"}, {"error", "No live price"}}, "No live price"},
      {Value{{"error", Value{{"code", 3}}}}, "{'code': 3}"},
      {Value{{"added", {"AAPL"}}, {"failed", {"NOSUCHSYM"}}}, "failed: NOSUCHSYM"},
      {Value{{"cancelled", Value::array()}, {"failed", {"998", "999"}}}, "failed: 998, 999"},
      {Value{{"failed", {7}}}, "failed: 7"},
      {Value{{"error", "Failed to modify order 2"}, {"reason", "the limit price 3.01 is off"}},
       "Failed to modify order 2: the limit price 3.01 is off"},
      {Value{{"error", "No live price"}, {"reason", ""}}, "No live price"},
      {Value{{"error", "No live price"}, {"reason", 3}}, "No live price"},
      // none of these is one
      {Value{{"error", nullptr}}, std::nullopt},
      {Value{{"added", {"AAPL"}}, {"failed", Value::array()}}, std::nullopt},
      {Value{{"count", 3}, {"failed", 2}}, std::nullopt},  // a count of unread parts, not failed items
      {Value::array({Value{{"error", "x"}}}), std::nullopt},
      {Value("error"), std::nullopt},
      {Value(false), std::nullopt},
      {Value(), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer.dump());
    EXPECT_EQ(quorvane::answerFailure(c.answer), c.failure);
    if (c.failure) {
      try {
        quorvane::throwIfFailureAnswer(c.answer);
        // Reached only when the call returns. Without it a missing throw would pass unnoticed,
        // because the check in the catch block would not run.
        ADD_FAILURE() << "not thrown";
      } catch (const velkit::ValueError& e) {
        EXPECT_EQ(e.what(), *c.failure);
      }
    } else {
      EXPECT_NO_THROW(quorvane::throwIfFailureAnswer(c.answer));
    }
  }
}

}  // namespace qtest
