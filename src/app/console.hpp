#pragma once
// The console: runs typed or piped lines through the dispatcher and renders results.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <exception>
#include <iosfwd>
#include <string>

#include "quorvane/core/app_core.hpp"

namespace quorvane::app {

// Renders a command result: maps and lists as indented JSON (lists of plain values wrapped
// into short blocks), texts as they are but for their control characters, escaped as in log
// lines (line breaks kept), nothing as nothing.
void renderResult(std::ostream& out, const Value& v);

// The message of a failed line: the failure's own message, or, when it has none, what failed
// ("assertion failed in WORD", "WORD failed"); a cancellation reads "cancelled".
std::string failureMessage(const std::exception_ptr& e, const std::string& word);

// Runs one line; prints its result, and when it fails a one-line error on standard error naming
// why: what it raised, its failure answer, else the first error it logged while it ran (for an
// argument error followed by the command's usage lines). A line "WORD?" runs "help WORD", a
// line "?" runs "help". Answers false when it failed, its result is a failure answer, or the
// line itself logged an error (error level or above, notices aside; see velkit::ErrorTally): the line runs
// under a log origin of its own, so what a background task (a rule's command, a scheduled event)
// logs meanwhile is no part of its answer. Errors logged later by what the line left running
// are loose errors of the line's origin.
boost::asio::awaitable<bool> runLine(AppCore& core, const std::string& line);

// Runs one line of a pasted block as runLine does, in a coroutine of its own:
// whatever the line does with its cancellation (catches it, resets it), the runner's stays as it
// came, and ends the run here with operation_aborted. No line starts once a signal that ends the
// session (SIGINT, SIGTERM, SIGHUP) has arrived, however late the loop hears of it: the line is
// refused where every command starts (AppCore::runoplive), silently, and answers false.
boost::asio::awaitable<bool> runNextLine(AppCore& core, const std::string& line);

// Whether a line ends the session ("quit" or "exit", blanks around it allowed).
bool isQuitLine(const std::string& line);

// Names, in one warning, what ends unrun with `what` ("the script", "the session"): scheduled
// events not started yet, rules still active and tasks still running. Nothing when none is left.
void warnOfWhatEndsWith(const AppCore& core, const char* what);

// Reads lines from a non-terminal standard input until its end or "quit", running each in
// turn in the script's one coroutine, whose spawner's cancellation no line can reach; as in a
// pasted block, no line starts once a signal that ends the session has arrived. The loop goes
// on (market, rules, schedules) while the input pauses. Then waits up to `settle` for the
// core's background tasks, and the events due within it, to end, and warns of the scheduled
// events, active rules and tasks that end unrun with the script. Answers true when
// every line succeeded (runLine) and nothing logged a loose error (one of a background task, of
// no origin, or of a line after it ended) from the start to the end of the settle time; for such
// errors it logs a closing error line naming their origins ("rule 1 (...)", "event NAME (...)").
boost::asio::awaitable<bool> runScript(AppCore& core,
                                       std::chrono::steady_clock::duration settle = std::chrono::seconds(3));

// The interactive prompt with line editing, Tab completion and history, below the toolbar (kept
// current while the prompt waits); takes a line of any length. A command's questions are read
// on the same editor. Ends at end of input, "quit" or cancellation (Ctrl-C), naming what ends
// with the session.
boost::asio::awaitable<void> runInteractive(AppCore& core, const std::string& historyFile);

}  // namespace quorvane::app
