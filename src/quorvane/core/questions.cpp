// The console's own picker: questions asked on standard input and output.
#include "quorvane/core/questions.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <iostream>
#include <sstream>

#include "velkit/async.hpp"
#include "velkit/dispatch.hpp"
#include "velkit/words.hpp"

namespace quorvane {

namespace asio = boost::asio;

Question Q(std::string label) { return Question{Question::Kind::Text, std::move(label), {}}; }
Question Q(std::string label, Choices choices) {
  return Question{Question::Kind::Select, std::move(label), std::move(choices)};
}
Question CB(std::string label, Choices choices) {
  return Question{Question::Kind::Checkbox, std::move(label), std::move(choices)};
}

namespace {

// A line of blanks alone becomes "", which a multi-select takes as no ticks. The carriage return
// is stripped too, so a line ending in one still matches "q".
std::string withoutBlanksAround(const std::string& line) {
  auto b = line.find_first_not_of(" \t\r");
  if (b == std::string::npos) return std::string();
  return line.substr(b, line.find_last_not_of(" \t\r") - b + 1);
}

// A plain line of standard input.
asio::awaitable<std::optional<std::string>> readPlainLine(std::string prompt) {
  std::cout << prompt << std::flush;
  // Reading a line waits for the user, so it goes through run_blocking and the coroutine awaits
  // the result instead of blocking in getline itself.
  co_return co_await velkit::run_blocking([]() -> std::optional<std::string> {
    std::string line;
    if (!std::getline(std::cin, line)) return std::nullopt;
    return line;
  });
}

// The 1-based choice numbers of a line, or nothing when a word is no choice number.
std::optional<std::vector<std::size_t>> choiceNumbers(std::string line, std::size_t count) {
  // Commas become blanks, so "1,3" and "1 3" read alike. With three choices both give the indexes
  // 0 and 2. An empty line gives an empty list, which differs from nothing: the caller decides
  // whether no number is acceptable.
  for (auto& ch : line)
    if (ch == ',') ch = ' ';
  std::istringstream in(line);
  std::vector<std::size_t> out;
  std::string w;
  while (in >> w) {
    auto n = velkit::digitsValue(w, count);
    if (!n || *n < 1) return std::nullopt;
    out.push_back(static_cast<std::size_t>(*n - 1));
  }
  return out;
}

}  // namespace

asio::awaitable<Value> askAtTerminal(std::vector<Question> questions, AnswerReader reader, AskRefusal refusal) {
  // Lines piped in are the script's own lines: taking one as an answer would run it as a choice.
  std::string refused = !::isatty(STDIN_FILENO) ? "standard input is not a terminal" : refusal ? refusal() : "";
  // The refusal callback is consulted only when standard input is a terminal. This test comes
  // before any prompt, so a refused call leaves the input unread.
  if (!refused.empty()) {
    std::vector<std::string> labels;
    for (const auto& q : questions) labels.push_back("\"" + q.label + "\"");
    spdlog::error("Needs an answer to {}, but {}: not asked, nothing done", fmt::join(labels, ", "), refused);
    co_return nullptr;
  }
  if (!reader) reader = readPlainLine;
  auto readAnswer = [&reader](std::string prompt) -> asio::awaitable<std::optional<std::string>> {
    std::cout.flush();  // the choices above the prompt
    auto line = co_await reader(std::move(prompt));
    if (line) *line = withoutBlanksAround(*line);
    co_return line;
  };
  Value answers = Value::object();
  for (const auto& q : questions) {
    if (q.kind == Question::Kind::Text) {
      auto line = co_await readAnswer(velkit::printableLines(q.label) + ": ");
      // The end of input drops the answers gathered so far; the caller never gets a partial map. A
      // typed "q" is an ordinary text here.
      if (!line) co_return Value(false);
      // Answers are keyed by label, so questions asked together need distinct labels.
      answers[q.label] = *line;
      continue;
    }
    std::cout << velkit::printableLines(q.label) << "\n";
    for (std::size_t i = 0; i < q.choices.size(); ++i)
      std::cout << "  [" << i + 1 << "] " << velkit::printableLines(q.choices[i].first) << "\n";
    if (q.choices.empty()) std::cout << "  (nothing to choose)\n";
    bool multi = q.kind == Question::Kind::Checkbox;
    // No number could satisfy an empty picker and the loop below would keep asking, so it is
    // answered with null unread. An empty multi-select still prompts, since an empty line is a
    // valid answer to it.
    if (!multi && q.choices.empty()) {
      answers[q.label] = nullptr;
      continue;
    }
    std::string prompt = multi ? "Numbers to tick (empty for none, q to cancel): " : "Number (q to cancel): ";
    while (true) {
      auto line = co_await readAnswer(prompt);
      if (!line || *line == "q") co_return Value(false);
      auto picked = choiceNumbers(*line, q.choices.size());
      // A picker needs exactly one number, so an empty line or "1 2" asks again, while a
      // multi-select accepts any count, zero included.
      if (!picked || (!multi && picked->size() != 1)) {
        std::cout << "Not a choice: " << velkit::printableLines(*line) << "\n";
        continue;
      }
      if (multi) {
        Value list = Value::array();
        for (auto i : *picked) list.push_back(q.choices[i].second);
        answers[q.label] = list;
      } else {
        answers[q.label] = q.choices[picked->front()].second;
      }
      break;
    }
  }
  co_return answers;
}

}  // namespace quorvane
