// The console's command line: values read strictly, refusals name the option.
#include <gtest/gtest.h>

#include "app/options.hpp"
#include "quorvane/core/market_calendar.hpp"

namespace {

using namespace quorvane;
using namespace std::chrono;

// Builds the argument list as main would get it, with a program name in front, so `parse({})`
// passes a count of 1. The vector is a copy, so the insert leaves the caller's list alone. No null
// pointer follows the last entry as it does in main's argv, so the parser has to stop at the
// count.
app::Settings parse(std::vector<const char*> args) {
  args.insert(args.begin(), "quorvane");
  return app::parseArgs(static_cast<int>(args.size()), args.data());
}

TEST(Options, ReadEachOption) {
  // The value "-3" starts with a dash yet must be taken as the client id, not as another option.
  // The seed is 2^64 - 1, the largest unsigned 64-bit value, which a read through a signed type
  // would refuse or change.
  auto s = parse({"--data-dir", "/tmp/q", "--client-id", "-3", "--seed", "18446744073709551615", "--log-level",
                  "warning", "--sim-time", "2026-07-01 15:59"});
  EXPECT_EQ(s.dataDir, "/tmp/q");
  EXPECT_EQ(s.clientId, -3);
  EXPECT_EQ(s.seed, 18446744073709551615ull);
  EXPECT_EQ(s.logLevel, "warning");
  // Stops the test here when no time was set, since the next check dereferences it.
  ASSERT_TRUE(s.simTime);
  // The parsed time is held in UTC: 15:59 Eastern plus 4 hours is 19:59 on the same day.
  EXPECT_EQ(*s.simTime, date::sys_days{date::year{2026} / 7 / 1} + 19h + 59min);  // summer: UTC-4
  EXPECT_FALSE(s.help);

  // With no options given, the log level has a default and the simulated time stays unset.
  auto plain = parse({});
  EXPECT_EQ(plain.logLevel, "info");
  EXPECT_FALSE(plain.simTime);
  EXPECT_TRUE(parse({"-h"}).help);
  // Help is also recognised after another option and its value.
  EXPECT_TRUE(parse({"--seed", "2", "--help"}).help);
}

TEST(Options, SimTimeIsUsEasternWallClock) {
  EXPECT_EQ(app::parseSimTime("2026-01-05 09:30"), date::sys_days{date::year{2026} / 1 / 5} + 14h + 30min);  // UTC-5
  // A leap day that exists, and hour 0 as the lowest hour: midnight plus 5 hours is 05:00 UTC on
  // the same date.
  EXPECT_EQ(app::parseSimTime("2028-02-29 00:00"), date::sys_days{date::year{2028} / 2 / 29} + 5h);
  // seconds are taken when written
  EXPECT_EQ(app::parseSimTime("2026-07-16 09:29:50"), date::sys_days{date::year{2026} / 7 / 16} + 13h + 29min + 50s);
}

// Time refusals come in kinds: text of the wrong shape ("10:00:5"), a well-formed value that does
// not exist ("24:00", 29 February 2026), and a real date out of range.
TEST(Options, RefusalsNameTheOptionAndWhatItTakes) {
  struct Case {
    std::vector<const char*> args;
    // A std::string makes the comparison with `what()` one of text; two `const char*` would be
    // compared by address.
    std::string message;
  } cases[] = {
      {{"--client-id", "x"}, "--client-id: expected a whole number, got 'x'"},
      {{"--client-id", "12x"}, "--client-id: expected a whole number, got '12x'"},
      {{"--client-id", "99999999999"}, "--client-id: expected a whole number, got '99999999999'"},
      {{"--seed", "-1"}, "--seed: expected a whole number of 0 or more, got '-1'"},
      {{"--log-level", "verbose"},
       "--log-level: unknown level 'verbose'; the levels are trace, debug, info, warning, error"},
      {{"--log-level", "WARN"}, "--log-level: unknown level 'WARN'; the levels are trace, debug, info, warning, error"},
      {{"--sim-time", "2026-04-10"},
       "--sim-time: not a date and time in '2026-04-10'; expected \"YYYY-MM-DD HH:MM[:SS]\" (US/Eastern)"},
      {{"--sim-time", "2026-04-10T10:00"},
       "--sim-time: not a date and time in '2026-04-10T10:00'; expected \"YYYY-MM-DD HH:MM[:SS]\" (US/Eastern)"},
      {{"--sim-time", "2026-02-29 10:00"},
       "--sim-time: no such date in '2026-02-29 10:00'; expected \"YYYY-MM-DD HH:MM[:SS]\" (US/Eastern)"},
      {{"--sim-time", "2026-04-10 10:00:60"},
       "--sim-time: no such time of day in '2026-04-10 10:00:60'; expected \"YYYY-MM-DD HH:MM[:SS]\" (US/Eastern)"},
      {{"--sim-time", "2026-04-10 10:00:5"},
       "--sim-time: not a date and time in '2026-04-10 10:00:5'; expected \"YYYY-MM-DD HH:MM[:SS]\" (US/Eastern)"},
      {{"--sim-time", "2026-04-10 1a:00"},
       "--sim-time: not a date and time in '2026-04-10 1a:00'; expected \"YYYY-MM-DD HH:MM[:SS]\" (US/Eastern)"},
      {{"--sim-time", "2026-04-10 10:00:"},
       "--sim-time: not a date and time in '2026-04-10 10:00:'; expected \"YYYY-MM-DD HH:MM[:SS]\" (US/Eastern)"},
      {{"--sim-time", "2026/04/10 10:00"},
       "--sim-time: not a date and time in '2026/04/10 10:00'; expected \"YYYY-MM-DD HH:MM[:SS]\" (US/Eastern)"},
      {{"--sim-time", "2026-04-10 24:00"},
       "--sim-time: no such time of day in '2026-04-10 24:00'; expected \"YYYY-MM-DD HH:MM[:SS]\" (US/Eastern)"},
      // past what the clock holds, or far enough from today that the shift from now would not fit
      {{"--sim-time", "2300-01-01 10:00"},
       "--sim-time: date outside the supported dates 1900-01-01 to 2199-12-31 in '2300-01-01 10:00'; expected "
       "\"YYYY-MM-DD HH:MM[:SS]\" (US/Eastern)"},
      {{"--sim-time", "0000-01-01 10:00"},
       "--sim-time: date outside the supported dates 1900-01-01 to 2199-12-31 in '0000-01-01 10:00'; expected "
       "\"YYYY-MM-DD HH:MM[:SS]\" (US/Eastern)"},
      {{"--sim-time", "1700-01-01 00:00"},
       "--sim-time: date outside the supported dates 1900-01-01 to 2199-12-31 in '1700-01-01 00:00'; expected "
       "\"YYYY-MM-DD HH:MM[:SS]\" (US/Eastern)"},
      {{"--seed"}, "missing value for --seed"},
      {{"--bogus"}, "unknown option --bogus"},
  };
  for (const auto& c : cases) {
    try {
      parse(c.args);
      // Reached only when parsing succeeds. The failure is not fatal, so the remaining cases still
      // run.
      ADD_FAILURE() << "no error for " << c.message;
    } catch (const app::OptionError& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
}

}  // namespace
