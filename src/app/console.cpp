#include "app/console.hpp"

#include <fmt/ranges.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <iostream>
#include <optional>
#include <vector>

#include "app/line_reader.hpp"
#include "quorvane/cmds/cmdtable.hpp"
#include "quorvane/cmds/usage_answer.hpp"
#include "quorvane/cmds/utils.hpp"
#include "quorvane/core/failure_answer.hpp"
#include "quorvane/core/market_calendar.hpp"
#include "quorvane/core/scheduler.hpp"
#include "quorvane/core/tasks.hpp"
#include "quorvane/core/whenrule_runtime.hpp"
#include "velkit/async.hpp"
#include "velkit/bgtask/bgtask.hpp"
#include "velkit/clock.hpp"
#include "velkit/error_tally.hpp"
#include "velkit/errors.hpp"
#include "velkit/helptext.hpp"
#include "velkit/json/json.hpp"
#include "velkit/log_origin.hpp"
#include "velkit/words.hpp"

namespace quorvane::app {

namespace asio = boost::asio;

void renderResult(std::ostream& out, const Value& v) {
  if (v.is_null()) return;
  if (v.is_string())
    out << velkit::printableLines(v.get<std::string>()) << "\n";
  else if (v.is_structured())
    out << prettyValue(v) << "\n";
  else
    out << velkit::writeJson(v) << "\n";
  out.flush();
}

static std::string trimmed(const std::string& s) {
  auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

std::string failureMessage(const std::exception_ptr& e, const std::string& word) {
  if (velkit::isCancellation(e)) return "cancelled";
  try {
    std::rethrow_exception(e);
  } catch (const velkit::AssertionFailure& f) {
    if (!f.message().empty()) return f.message();
    return "assertion failed in " + word;
  } catch (const std::exception& f) {
    if (std::string message = velkit::messageOf(f); !message.empty()) return message;
  } catch (...) {
  }
  return word + " failed";
}

// A blank line or a comment: it runs nothing.
static bool runsNothing(const std::string& line) {
  auto b = line.find_first_not_of(" \t\r\n");
  return b == std::string::npos || line[b] == '#';
}

bool isQuitLine(const std::string& line) {
  std::string t = trimmed(line);
  return t == "quit" || t == "exit";
}

// A line asking for help: "WORD?" gives "help WORD", "?" gives "help"; other lines stay.
static std::string helpRequest(const std::string& line) {
  if (line == "?") return "help";
  if (line.size() > 1 && line.back() == '?' && line.find_first_of(" \t") == std::string::npos)
    return "help " + velkit::quoteWord(line.substr(0, line.size() - 1));
  return line;
}

// An error map and nothing else: its error line tells all of it.
static bool isBareError(const Value& result) {
  return result.is_object() && result.size() == 1 && result.contains("error");
}

// Runs one line and reports its outcome; answers false when it failed or answered a failure.
// `origin` is the line's own, current while it runs: an error it logged is its failure.
static asio::awaitable<bool> runAndReport(AppCore& core, const std::string& raw, const velkit::LogOrigin& origin) {
  if (runsNothing(raw)) co_return true;
  std::string line = trimmed(raw);
  std::string error;
  std::vector<std::string> usage;
  try {
    Value result = co_await core.buildAndRun(helpRequest(line));
    auto failure = lineFailure(result, origin);
    co_await velkit::throwIfCancelled();  // a line cut short prints nothing
    if (cmds::isUsageAnswer(result)) {
      // Reported like the dispatcher's missing-argument error.
      error = result["error"].get<std::string>();
      if (const auto* cls = cmds::findCommand(cmds::CMDTABLE(), velkit::splitCommand(line).first))
        usage = velkit::usageLines(cls->doc);
    } else {
      if (!failure || !isBareError(result)) renderResult(std::cout, result);
      if (!failure) co_return true;
      error = std::move(*failure);
    }
  } catch (const velkit::ArgumentError& e) {
    error = e.message();
    usage = e.usage;
  } catch (const std::exception&) {
    error = failureMessage(std::current_exception(), velkit::splitCommand(line).first);
  }
  co_await velkit::throwIfCancelled();
  if (core.stop().requested()) co_return false;  // cut short by a signal the loop has yet to hear of
  std::cout.flush();
  for (auto& c : error)
    if (c == '\n' || c == '\r') c = ' ';  // one line per failure
  std::cerr << "error: " << velkit::printable(line) << ": " << velkit::printable(error) << "\n";
  for (std::size_t i = 0; i < usage.size(); ++i)
    std::cerr << (i == 0 ? "usage: " : "       ") << velkit::printable(usage[i]) << "\n";
  co_return false;
}

asio::awaitable<bool> runLine(AppCore& core, const std::string& raw) {
  // The line runs under an origin of its own: what it logs, and only that, is charged to it.
  auto origin = velkit::LogOrigin::make("line (" + trimmed(raw) + ")", velkit::LogOrigin::Kind::foreground);
  struct Ending {  // also when the line is cut short
    velkit::LogOrigin& origin;
    ~Ending() { origin.end(); }
  } ending{*origin};
  bool succeeded = co_await velkit::withCurrentLogOrigin(origin, runAndReport(core, raw, *origin));
  // What it left running logs loose errors from its end on; the errors before are its own.
  co_return origin->end() == 0 && succeeded;
}

namespace {

// Whether the run goes on: `runner`, the cancellation state of a coroutine the lines cannot
// reach, was not cancelled, and the session's stop was not requested.
bool runGoesOn(const AppCore& core, const asio::cancellation_state& runner) {
  return runner.cancelled() == asio::cancellation_type::none && !core.stop().requested();
}

// Where the run does not go on: a signal's cancellation is on its way through the loop, and is awaited
// (for at most the stop limit); this ends with operation_aborted either way.
asio::awaitable<void> endTheRun(const asio::cancellation_state& runner) {
  if (runner.cancelled() == asio::cancellation_type::none) co_await velkit::sleepFor(kStopLimit);
  throw boost::system::system_error(asio::error::operation_aborted);
}

}  // namespace

asio::awaitable<bool> runNextLine(AppCore& core, const std::string& line) {
  auto ex = co_await asio::this_coro::executor;
  bool succeeded = co_await asio::co_spawn(ex, runLine(core, line), asio::use_awaitable);
  if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none)
    throw boost::system::system_error(asio::error::operation_aborted);
  co_return succeeded;
}

namespace {

// "1 scheduled event", "2 active rules".
std::string counted(std::size_t n, const char* what) {
  return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

// Waits up to `settle` for the background tasks, and the scheduled events due within it, to end.
asio::awaitable<void> settleAfterScript(AppCore& core, std::chrono::steady_clock::duration settle) {
  auto deadline = std::chrono::steady_clock::now() + settle;
  auto busy = [&core, deadline] {
    if (!core.tasks().tasks().empty()) return true;
    auto next = core.scheduler().nextStart();
    return next && *next - velkit::clock().now() < deadline - std::chrono::steady_clock::now();
  };
  while (busy() && std::chrono::steady_clock::now() < deadline)
    co_await velkit::sleepFor(std::chrono::milliseconds(20));
}

}  // namespace

void warnOfWhatEndsWith(const AppCore& core, const char* what) {
  std::vector<std::string> names;
  std::vector<std::string> counts;
  std::size_t events = 0;
  for (const auto& e : core.scheduler()) {
    if (e.running) continue;  // its operation is a running task
    ++events;
    names.push_back("event " + e.name + " (" + e.meta + ") at " + velkit::momentText(e.start, easternZone()));
  }
  std::size_t rules = 0;
  for (const auto& p : core.whenruleRuntime().predicates()) {
    if (!p->active) continue;
    ++rules;
    names.push_back("rule " + std::to_string(p->id) + " (" + p->text + ")");
  }
  auto tasks = core.tasks().tasks();
  for (const auto& t : tasks) names.push_back(t->label());
  if (events) counts.push_back(counted(events, "scheduled event"));
  if (rules) counts.push_back(counted(rules, "active rule"));
  if (!tasks.empty()) counts.push_back(counted(tasks.size(), "running task"));
  if (counts.empty()) return;
  const char* verb = names.size() == 1 ? "ends" : "end";
  std::string ending = counts.front();
  for (std::size_t i = 1; i < counts.size(); ++i) ending += (i + 1 == counts.size() ? " and " : ", ") + counts[i];
  std::string list = names.front();
  for (std::size_t i = 1; i < names.size(); ++i) list += ", " + names[i];
  spdlog::warn("{} {} with {}: {}", ending, verb, what, list);
}

namespace {

// The lines run in this coroutine itself; `runner` is the state of the one that spawned it, which
// keeps its cancellation whatever a line does with its own.
asio::awaitable<bool> runScriptLines(AppCore& core, std::chrono::steady_clock::duration settle,
                                     asio::cancellation_state runner) {
  auto ex = co_await asio::this_coro::executor;
  LineReader input(ex, STDIN_FILENO);
  const auto& errors = velkit::errorTally();
  const auto looseBefore = errors->looseCount();
  bool allSucceeded = true;
  while (auto line = co_await input.next()) {
    if (isQuitLine(*line)) break;
    if (runsNothing(*line)) continue;  // it started nothing that would need a turn of the loop
    if (!co_await runLine(core, *line)) allSucceeded = false;
    co_await asio::post(ex, asio::use_awaitable);  // background tasks the line started get a turn
  }
  // A stop that came while the script ran (its lines refused to start, AppCore::runoplive) does
  // not let the script end as if none had come.
  if (!runGoesOn(core, runner)) co_await endTheRun(runner);
  // The loop ran while the script's input paused; at its end, what is about to finish gets a
  // moment to do so, and what would have run later is named.
  co_await settleAfterScript(core, settle);
  warnOfWhatEndsWith(core, "the script");
  auto loose = errors->looseOriginsSince(looseBefore);
  if (!loose.empty())
    spdlog::error("The script fails on errors logged in the background by {}", fmt::join(loose, ", "));
  co_return allSucceeded && loose.empty();
}

}  // namespace

asio::awaitable<bool> runScript(AppCore& core, std::chrono::steady_clock::duration settle) {
  // On an executor that follows the log origin, each line runs under its own without a spawn.
  auto ex = velkit::followLogOrigin(co_await asio::this_coro::executor);
  auto runner = co_await asio::this_coro::cancellation_state;
  co_return co_await asio::co_spawn(ex, runScriptLines(core, settle, runner), asio::use_awaitable);
}

}  // namespace quorvane::app
