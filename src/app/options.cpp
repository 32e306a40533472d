/*
 * Turns the command line into Settings. parseArgs starts from the default data folder and walks
 * the arguments once, passing number, time and level values through a checker that either returns
 * the converted value or throws OptionError. main catches that error, prints it and exits with
 * status 2, before logging is set up.
 */
#include "app/options.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <string_view>

#include "quorvane/core/market_calendar.hpp"
#include "velkit/datetext/daterange.hpp"
#include "velkit/datetext/isodate.hpp"

namespace quorvane::app {

// Both the check of --log-level and its error message read this list, but the usage text repeats
// the names by hand, so a new level has to go in both places. setupLogging translates "warning" to
// spdlog's "warn".
const std::vector<std::string>& logLevels() {
  static const std::vector<std::string> levels{"trace", "debug", "info", "warning", "error"};
  return levels;
}

const char* usageText() {
  return R"(usage: quorvane [options]

Runs the console on the simulated broker. Lines come from the prompt, or from standard input
when it is not a terminal: each line runs in turn, and the exit status is 1 when any failed
or anything beside them (a rule, a scheduled event, a task) logged an error.

Options:
  --data-dir DIR     folder for the persistent store and the prompt history
                     (default: $QUORVANE_DATA_DIR, else ~/.local/share/quorvane)
  --client-id N      broker client id; the saved live view is per client (default: 0)
  --seed N           seed of the simulated broker: same seed, same market (default: 1)
  --sim-time "YYYY-MM-DD HH:MM[:SS]"
                     start the simulated market at this US/Eastern time; the clock runs
                     on from there (default: now)
  --log-level L      trace, debug, info, warning or error (default: info)
  -h, --help         this text

Environment:
  QUORVANE_DATA_DIR     data folder when --data-dir is not given
  QUORVANE_VOXBELL_URL  base address of the speech service (say)
  TRADIER_KEY           token of the option-chain service (cragwall, strikeache, deltaload, gammaload)
  QUORVANE_TRADIER_URL  base address of the option-chain service
  FINNHUB_KEY           token of the calendar service (calendar econ, earnings, ipo)
  QUORVANE_FINNHUB_URL  base address of the calendar service
  QUORVANE_YAHOO_URL    base address of the Yahoo Finance service (financial, consensus,
                        preview, earnings, moneytide)
  QUORVANE_SEC_CONTACT  contact e-mail address sent with SEC EDGAR requests
  QUORVANE_SEC_URL      base address of SEC EDGAR's archives (sec, sheetbook, filing,
                        investors, ownerdeals)
  QUORVANE_SEC_DATA_URL base address of SEC EDGAR's data service
  QUORVANE_SEC_CACHE    folder where SEC EDGAR answers are kept for the day
  HTTPS_PROXY           proxy for outside HTTP services
  NO_PROXY              hosts reached without the proxy (default: localhost,127.0.0.1,::1)
  HOME                  holds the default data folder)";
}

// A variable set to an empty string counts as unset. With neither variable usable the folder is
// "./.local/share/quorvane", relative to the working directory.
std::string defaultDataDir() {
  if (const char* d = std::getenv("QUORVANE_DATA_DIR"); d && *d) return d;
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : ".") + "/.local/share/quorvane";
}

namespace {

// Accepts the text only if from_chars consumes all of it: "12x" stops at the x and is refused, as
// are an empty text, a leading space or plus sign, and a number too large for Int. A minus sign is
// read for signed types only, so "-3" passes for int but not for the seed.
template <class Int>
Int wholeNumber(const std::string& option, const std::string& text) {
  Int v{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec == std::errc::result_out_of_range || ec != std::errc() || end != text.data() + text.size())
    throw OptionError(fmt::format("{}: expected a whole number{}, got '{}'", option,
                                  std::is_signed_v<Int> ? "" : " of 0 or more", text));
  return v;
}

// The match is exact: "INFO" and "warn" are both refused.
std::string logLevel(const std::string& text) {
  const auto& levels = logLevels();
  if (std::find(levels.begin(), levels.end(), text) == levels.end())
    throw OptionError(fmt::format("--log-level: unknown level '{}'; the levels are {}", text, fmt::join(levels, ", ")));
  return text;
}

}  // namespace

namespace {

// Whether `text` has the shape "DDDD-DD-DD DD:DD" or "DDDD-DD-DD DD:DD:DD", each D an ASCII digit.
bool dateTimeShape(std::string_view text) {
  // In the form a '0' stands for any digit and every other character for itself.
  constexpr std::string_view form = "0000-00-00 00:00:00";
  // Either 19 characters, or 16 with the ":SS" left off; no text longer than the form gets to the
  // loop, which indexes both by the same position.
  if (text.size() != form.size() && text.size() != form.size() - 3) return false;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (form[i] == '0' ? text[i] < '0' || text[i] > '9' : text[i] != form[i]) return false;
  return true;
}

}  // namespace

std::chrono::system_clock::time_point parseSimTime(const std::string& text) {
  auto refuse = [&text](const std::string& why) {
    return OptionError(fmt::format("--sim-time: {} in '{}'; expected \"YYYY-MM-DD HH:MM[:SS]\" (US/Eastern)", why, text));
  };
  // This must come first: it guarantees the fixed offsets used below. In "2025-03-04 09:30" the
  // first 10 characters are the date and the time starts at 11; on a text shorter than that,
  // substr(11) would throw std::out_of_range instead of an OptionError.
  if (!dateTimeShape(text)) throw refuse("not a date and time");
  auto day = velkit::readIsoDate(std::string_view(text).substr(0, 10));
  if (!day) throw refuse("no such date");
  if (!velkit::supportedDay(*day)) throw refuse("date outside the supported dates " + velkit::supportedDaysText());
  auto time = velkit::readTimeOfDay(std::string_view(text).substr(11));
  if (!time) throw refuse("no such time of day");
  return easternAt(*day, *time);
}

// Options are applied in order, so a repeated one takes its last value. Help only sets a flag and
// the walk goes on: a bad option after it still throws.
Settings parseArgs(int argc, const char* const* argv) {
  Settings s;
  s.dataDir = defaultDataDir();
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Moves `i` past the value so that the loop does not take it for an option. The next argument
    // is taken whatever it looks like: "--data-dir --seed" names a folder "--seed".
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw OptionError("missing value for " + a);
      return argv[++i];
    };
    if (a == "-h" || a == "--help") {
      s.help = true;
    } else if (a == "--data-dir") {
      s.dataDir = value();
    } else if (a == "--client-id") {
      s.clientId = wholeNumber<int>(a, value());
    } else if (a == "--seed") {
      s.seed = wholeNumber<std::uint64_t>(a, value());
    } else if (a == "--sim-time") {
      s.simTime = parseSimTime(value());
    } else if (a == "--log-level") {
      s.logLevel = logLevel(value());
    } else {
      throw OptionError("unknown option " + a);
    }
  }
  return s;
}

}  // namespace quorvane::app
