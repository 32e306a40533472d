#pragma once
// Console questions: free answers, pickers and multi-selects, and the console's own picker.
#include <boost/asio/awaitable.hpp>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "velkit/value.hpp"

namespace quorvane {

using velkit::Value;

// One choice of a picker: its title and the value answered when it is chosen.
using Choices = std::vector<std::pair<std::string, Value>>;

struct Question {
  enum class Kind { Text, Select, Checkbox };
  Kind kind = Kind::Text;
  std::string label;
  Choices choices;
};

// A free answer (a text; "" when nothing was typed).
Question Q(std::string label);
// A picker of one choice: answers the chosen choice's value (nothing when it has no choices).
Question Q(std::string label, Choices choices);
// A multi-select: answers the list of the ticked choices' values.
Question CB(std::string label, Choices choices);

// Reads one answer line at the terminal after showing `prompt`, blanks around it dropped;
// nothing at the end of input.
using AnswerReader = std::function<boost::asio::awaitable<std::optional<std::string>>(std::string prompt)>;

// Why questions may not be asked at the terminal now; empty when they may.
using AskRefusal = std::function<std::string()>;

// The console's own picker on standard input and output, one line per answer: a picker takes
// a choice's number, a multi-select numbers separated by blanks or commas (an empty line ticks
// none), a free question the line as typed. "q" in a picker, or the end of input, cancels:
// the answer is then false, else the map from label to answer. When standard input is not a
// terminal, or `refusal` gives a reason, nothing is asked and nothing read: an error naming the
// questions and the reason is logged and the answer is nothing (null), since nobody answered.
// Answers are read by `reader` (the console's line editor) when given, else as plain lines of
// standard input.
boost::asio::awaitable<Value> askAtTerminal(std::vector<Question> questions, AnswerReader reader = {},
                                            AskRefusal refusal = {});

}  // namespace quorvane
