/*
 * Fetches a symbol's bar history, adds indicators, prints the table, saves it as JSON and arms
 * price-level alerts from its newest rows. The saved file needs a data directory, and the alerts
 * also need a live quote record for the symbol. The steps build on each other: the name is
 * resolved before the request, empty results end the run before rows are indexed, and the file is
 * written before the alerts are set up.
 */
#include <date/date.h>
#include <date/tz.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "quorvane/core/host_date.hpp"
#include "quorvane/cmds/bar_indicators.hpp"
#include "quorvane/cmds/bar_levels.hpp"
#include "quorvane/cmds/bars.hpp"
#include "quorvane/cmds/base.hpp"
#include "quorvane/cmds/utils.hpp"
#include "quorvane/core/contracts.hpp"
#include "quorvane/core/price_levels.hpp"
#include "quorvane/core/quote_view.hpp"
#include "velkit/clock.hpp"
#include "velkit/errors.hpp"
#include "velkit/table/frame.hpp"

namespace quorvane {

namespace {

// The broker's bar size texts and their length in seconds (a month counts as 30 days).
const std::vector<std::pair<std::string, long long>>& duration_map() {
  // The texts go to the broker as they stand, so they must match exactly: "5 mins" is found and "5
  // min" is not.
  static const std::vector<std::pair<std::string, long long>> m = {
      {"1 secs", 1},      {"5 secs", 5},       {"10 secs", 10},     {"15 secs", 15},     {"30 secs", 30},
      {"1 min", 60},      {"2 mins", 120},     {"3 mins", 180},     {"5 mins", 300},     {"10 mins", 600},
      {"15 mins", 900},   {"20 mins", 1200},   {"30 mins", 1800},   {"1 hour", 3600},    {"2 hours", 7200},
      {"3 hours", 10800}, {"4 hours", 14400},  {"8 hours", 28800},  {"1 day", 86400},    {"1 week", 604800},
      {"1 month", 2592000}};
  return m;
}

// Returns nothing for a text outside the table, which is how argmap() refuses an interval.
std::optional<long long> barSecondsOf(const std::string& interval) {
  for (const auto& [text, seconds] : duration_map())
    if (text == interval) return seconds;
  return std::nullopt;
}

// Midnight of today on the host's local clock.
date::local_seconds localMidnight() { return date::local_seconds{hostMidnight()}; }

// Whether a bar's date (a plain date as its midnight, a date-time as its wall clock) is at or
// after today's midnight.
bool isToday(const velkit::Cell& when, date::local_seconds midnight) {
  // A plain date counts as its own midnight, so today's daily bar compares equal and is accepted.
  if (auto* d = std::get_if<date::year_month_day>(&when)) return date::local_days{*d} >= midnight;
  if (auto* t = std::get_if<velkit::Timestamp>(&when)) return t->wall() >= midnight;
  return false;
}

// Writes the table's JSON under a temporary name beside the file, then renames it over the
// file: a write cut short (the session's stop, a full disk) leaves the file as it was and no temporary.
void writeReplacing(const std::filesystem::path& file, const velkit::Table& table, velkit::StopToken stop) {
  // The temporary sits in the same folder, so the final rename stays within one file system.
  auto temp = file;
  temp += ".tmp";
  try {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    table.writeJsonTable(out, stop);
    // Closing flushes the buffered data, so a late write failure shows in the stream state only if
    // the check comes afterwards.
    out.close();
    if (!out) throw std::runtime_error("cannot write " + temp.string());
  } catch (...) {
    // The error-code form of remove does not throw, so the original exception is the one passed
    // on.
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
    throw;
  }
  std::filesystem::rename(temp, file);
}

}  // namespace

// Runs the whole path from typed symbol to saved file and armed alerts. It answers an empty Value
// in each case it does not throw, so the outcome is told through the log.
struct IOpBarjournal : IOp {
  static constexpr const char* doc = R"(Save bar history for a symbol to disk using IBKR data APIs.

    Usage:
        barjournal <symbol> [back] [interval]

    Arguments:
        * symbol: Symbol to fetch historical data for
        * back: Number of days to look back (default: 7)
        * interval: Bar interval (default: '1 day')

    Returns:
        Dictionary with historical data and analysis (saved to bardb directory)

    Examples:
        # Get 7 days of daily bars
        barjournal AAPL

        # Get 30 days
        barjournal AAPL 30

        # Get 5 minute bars for 10 days
        barjournal /ES 10 "5 mins"
    )";

  std::string symbol;
  long long back = 7;
  std::string interval = "1 day";

  // The interval check here is what lets run() use the result of barSecondsOf without testing it,
  // and `back` cannot reach the request as zero or negative.
  std::vector<DArg> argmap() override {
    return {velkit::arg("symbol", symbol, [](const std::string& w) { return velkit::upper(w); }),
            velkit::arg("back", back, [](const std::string& w) { return velkit::toInt(w); },
                        velkit::ArgOpts<long long>{.deflt = 7,
                                                   .verify = [](const long long& n) { return n >= 1; },
                                                   .errmsg = "back must be a whole number of days, at least 1"}),
            velkit::arg("interval", interval,
                        velkit::ArgOpts<std::string>{
                            .deflt = std::string("1 day"),
                            .verify = [](const std::string& s) { return barSecondsOf(s).has_value(); },
                            .errmsg = "interval must be a bar size such as \"1 min\", \"5 mins\", \"1 hour\" or "
                                      "\"1 day\""})};
  }

  asio::awaitable<Value> run() override {
    auto [found, contract] = co_await state->quotes().positionalQuoteRepopulate(symbol);
    // The core answers an unknown name as typed, without a contract.
    if (found.empty() || !contract) {
      spdlog::error("Symbol not found? Can't perform a lookup!");
      co_return Value();
    }
    // From here on the resolved name replaces the typed one, in the table title and in the hint to
    // add the symbol.
    symbol = found;

    Contract request = *contract;  // a copy: the core's contract keeps its own security type
    // Futures are asked for as IBKR's continuous contract. The changed copy also supplies the file
    // name and the quote key later on, while the decimals come from the original contract.
    if (request.kind == ContractKind::Future) request.secType = "CONTFUT";

    // `back` counts days whatever the bar interval, hence the fixed 86400 seconds in place of the
    // interval's length.
    requireBarsWithinSupportedDates("back", back, 86400, velkit::clock().now());
    auto bars = co_await ib->reqHistoricalDataAsync(request, "", calcDuration(back), interval, "TRADES", false,
                                                    false, 6);
    const int digits = state->contracts().decimals(*contract);

    auto df = barTable(bars);
    // Later code takes rowCount() - 1 as an unsigned index, which would wrap around for an empty
    // table.
    if (df.rowCount() == 0) {
      spdlog::error("No result?");
      co_return Value();
    }
    addBarIndicators(df, digits);
    try {
      stripTz(df);
    } catch (const std::exception&) {
      // A failed time zone removal is tolerated and the run goes on with the table, but a
      // cancellation must still end it.
      velkit::rethrowIfCancelled(std::current_exception());
    }

    spdlog::info("{}", prettyValue(toValue(request)));
    velkit::printFrame(df, symbol + " History");

    const long long barDiffSec = *barSecondsOf(interval);
    spdlog::info("Bar length: {} ({} seconds)", interval, barDiffSec);

    // Tested only after the table is printed, so without a data directory the user still sees the
    // bars, but nothing is saved and no alerts are armed.
    if (state->dataDir().empty()) throw velkit::ValueError("QUORVANE_DATA_DIR is not set; nowhere to save the bar table");
    auto folder = std::filesystem::path(state->dataDir()) / "bardb";
    std::filesystem::create_directories(folder);

    std::string printName = state->contracts().nameForContract(request);
    std::replace(printName.begin(), printName.end(), ' ', '_');
    std::string fileName = printName;
    // A slash would be read as a folder separator. With "5 mins" bars, the name "/ES" gives
    // ",ES.300.table.json"; the log keeps the slash through `printName`.
    std::replace(fileName.begin(), fileName.end(), '/', ',');
    auto filename = folder / fmt::format("{}.{}.table.json", fileName, barDiffSec);
    writeReplacing(filename, df, state->stop().token());
    spdlog::info("Saved to: {}", filename.string());

    const auto midnight = localMidnight();
    const std::size_t last = df.rowCount() - 1;
    BarLevels levels{barDiffSec, {}};
    // The row before the last gives levels only for bars of five minutes or longer, and only when
    // it exists: "5 mins" is 300 and qualifies, "3 mins" is 180 and does not.
    if (barDiffSec >= 300 && last >= 1)
      levels.buildLevelsFromRow(df.row(last - 1), "previous", false, isToday(df.at(last - 1, "date"), midnight));
    // The newest row is labelled "today" whatever its date; the isToday result passed along tells
    // whether it really is from today.
    levels.buildLevelsFromRow(df.row(last), "today", true, isToday(df.at(last, "date"), midnight));
    LevelBreacher alerts(barDiffSec, std::move(levels.levels));

    std::string symkey = state->contracts().lookupKey(request);
    spdlog::info("[{}] Created Level Breacher alerting hierarchy:\n{}", printName, prettyValue(alerts.toValue()));

    auto* record = state->quotes().quoteState.find(symkey);
    // The file is already saved at this point, so a symbol that is not live loses only its alerts.
    if (!record || !*record) {
      spdlog::warn(
          "[{}] Symbol not tracked in quoteState, skipping level update (run 'add {}' first to enable live tracking)",
          symkey, symbol);
      co_return Value();
    }
    // Comes after the log line above, because `alerts` is moved from here and cannot be read
    // afterwards.
    state->levelAlerts().arm(symkey, *record, std::move(alerts));
    co_return Value();
  }
};

}  // namespace quorvane

QUORVANE_COMMAND(utilities, barjournal, IOpBarjournal, "barjournal")
