/*
 * Fetches historical bars for one symbol, prints them as a table and answers them as records.
 * `run` resolves the symbol to a contract, then the first remaining word picks the path:
 * `intraday`, a date range, or else the latest bars. The three paths share `request` for the
 * broker call and `printed` for the output. They also read `symbol` in their logs and answers, so
 * it must hold the resolved name before they start. Unreadable dates and empty results come back
 * as a map with an `error` key.
 */
#include <date/date.h>
#include <date/tz.h>

#include <cmath>
#include <optional>
#include <regex>
#include <set>

#include "quorvane/core/host_date.hpp"
#include "quorvane/cmds/bars.hpp"
#include "quorvane/cmds/base.hpp"
#include "quorvane/core/market_calendar.hpp"
#include "quorvane/core/quote_view.hpp"
#include "velkit/clock.hpp"
#include "velkit/datetext/daterange.hpp"
#include "velkit/datetext/isodate.hpp"
#include "velkit/table/frame.hpp"

namespace quorvane {

namespace {

// Period word to the broker's bar size.
const velkit::OrderedMap<std::string, std::string>& periodMap() {
  // Built once, on first use. `year` and `y` map to monthly bars, so `year 12` asks for twelve
  // monthly bars, not twelve years.
  static const velkit::OrderedMap<std::string, std::string> m = [] {
    velkit::OrderedMap<std::string, std::string> t;
    for (auto [word, size] : std::initializer_list<std::pair<const char*, const char*>>{
             {"1m", "1 min"},     {"5m", "5 mins"},     {"15m", "15 mins"},  {"30m", "30 mins"},
             {"1h", "1 hour"},    {"day", "1 day"},     {"week", "1 week"},  {"month", "1 month"},
             {"year", "1 month"}, {"minute", "1 min"},  {"hour", "1 hour"},  {"d", "1 day"},
             {"w", "1 week"},     {"m", "1 month"},     {"y", "1 month"},    {"1d", "1 day"},
             {"1mo", "1 month"}})
      t[word] = size;
    return t;
  }();
  return m;
}

// Seconds per bar of each bar size; a month counts as 30 days.
long long barSeconds(const std::string& barSize) {
  static const std::map<std::string, long long> secs = {
      {"1 min", 60},      {"5 mins", 300},     {"15 mins", 900},     {"30 mins", 1800},
      {"1 hour", 3600},   {"1 day", 86400},    {"1 week", 604800},   {"1 month", 2592000}};
  auto it = secs.find(barSize);
  // A size missing from the table counts as one day. Every size in `periodMap` is listed here now,
  // so a new one belongs in both tables.
  return it == secs.end() ? 86400 : it->second;
}

const std::set<std::string> kAdjustKeywords = {"adj", "forward"};

// Any word other than the two keywords, including the default `none`, selects TRADES.
std::string whatToShow(const std::string& adjust) {
  return kAdjustKeywords.count(adjust) ? "ADJUSTED_LAST" : "TRADES";
}

bool isPeriod(const std::string& word) { return periodMap().contains(word); }

// "today", "yesterday" or the shape YYYY-MM-DD (the calendar is not checked here).
bool isDate(const std::string& word) {
  // Only the shape is tested, so 2025-02-30 matches here and is turned down later by `parseDate`.
  static const std::regex shape(R"(\d{4}-\d{2}-\d{2})");
  return word == "today" || word == "yesterday" || std::regex_match(word, shape);
}

// A date word as a calendar date; nothing for a YYYY-MM-DD word that names no date.
std::optional<date::year_month_day> parseDate(const std::string& word) {
  // The two relative words follow the host's date, while `barDate` places bars by the US/Eastern
  // date.
  if (word == "today") return hostToday();
  if (word == "yesterday") return date::year_month_day{date::sys_days{hostToday()} - date::days{1}};
  return velkit::readIsoDate(word);
}

std::string isoDate(date::year_month_day d) { return date::format("%F", d); }

// The calendar date a bar stands for, US/Eastern.
date::year_month_day barDate(const BarData& b) { return easternToday(b.date); }

}  // namespace

struct IOpBarseries : IOp {
  static constexpr const char* doc = R"(Fetch candlestick / OHLCV data via IBKR.

    Modes:
      barseries <symbol> [period] [count] [adj]           # Latest N candles
      barseries <symbol> <start> [end] [period] [adj]     # History by date range
      barseries <symbol> intraday                          # Today's per-minute curve

    Periods: 1m, 5m, 15m, 30m, 1h, day, week, month, year
    Aliases: minute, hour, d, w, m, y, 1d, 1mo
    Count:  number of bars (default: 100)
    Adj:    adj (or forward) for split+dividend adjusted price (ADJUSTED_LAST)
            omitted = TRADES (split-adjusted only)
    Start / End: YYYY-MM-DD (end defaults to today)

    Examples:
      barseries AAPL day 100
      barseries AAPL 5m 200 adj
      barseries AAPL 2025-01-01 day
      barseries AAPL 2025-01-01 2025-06-01 day
      barseries AAPL intraday)";

  std::string symbol;
  std::vector<std::string> rest;

  std::vector<DArg> argmap() override {
    return {velkit::arg("symbol", symbol, [](const std::string& w) { return velkit::upper(w); }),
            velkit::arg("*rest", rest)};
  }

  asio::awaitable<Value> run() override {
    if (symbol.empty()) {
      spdlog::error("No symbol provided");
      co_return Value{{"error", "No symbol provided"}};
    }
    auto [found, contract] = co_await state->quotes().positionalQuoteRepopulate(symbol);
    // The core answers the name itself with no contract when it finds nothing.
    if (found.empty() || !contract) {
      spdlog::error("Symbol not found: {}", symbol);
      co_return Value{{"error", "Symbol not found: " + symbol}};
    }
    // From here on the resolved name replaces the typed one in logs, titles and answers.
    symbol = found;
    Contract c = *contract;  // a copy: the core's contract keeps its own security type
    // A future's bars are requested on the continuous contract rather than on the single expiry
    // that was resolved.
    if (c.kind == ContractKind::Future) c.secType = "CONTFUT";
    // The order of these tests sets the mode. Words after `intraday` are ignored, and a first word
    // that is neither `intraday` nor date-shaped falls through to `latest`, which tries it as a
    // period, a count and then an adjust word.
    if (!rest.empty() && rest[0] == "intraday") co_return co_await intraday(c);
    if (!rest.empty() && isDate(rest[0])) co_return co_await history(c, rest);
    co_return co_await latest(c, rest);
  }

 private:
  // The strings are taken by value and live in this coroutine's own frame. `c` is a reference, so
  // the caller has to keep the contract alive across the await; `run` does so with its local copy.
  asio::awaitable<std::vector<BarData>> request(const Contract& c, std::string end, std::string duration,
                                                std::string barSize, std::string what) {
    co_return co_await ib->reqHistoricalDataAsync(c, std::move(end), std::move(duration), std::move(barSize),
                                                  std::move(what), false, false, 10);
  }

  // Prints the bars under the title and answers them as records.
  Value printed(const std::vector<BarData>& bars, const std::string& title) {
    auto table = barTable(bars);
    // The time zone is stripped before both uses, so the printed table and the answered records
    // show the same times.
    stripTz(table);
    velkit::printFrame(table, title);
    // The stop token is passed along to the conversion into records.
    return table.toRecords(state->stop().token());
  }

  // The latest bars: [period] [count] [adjust]; the answer keeps the last `count` bars.
  asio::awaitable<Value> latest(const Contract& c, const std::vector<std::string>& words) {
    // These defaults stand for each word left out. The words are read strictly in order, and `pos`
    // moves only past a word that was accepted.
    std::string period = "day", adjust = "none";
    long long count = 100;
    std::size_t pos = 0;
    if (pos < words.size() && isPeriod(words[pos])) period = words[pos++];
    // A whole number is the count, and one reaching back before the supported dates is refused;
    // any other word is left for the adjust word.
    if (pos < words.size() && velkit::looksWhole(words[pos])) {
      count = velkit::wholeArgument<long long>("count", words[pos++]);
      // The period must be settled before this check, because the reach of a count depends on the
      // bar size: 100 one-minute bars span 6,000 seconds, 100 daily bars 8,640,000.
      requireBarsWithinSupportedDates("count", count, barSeconds(periodMap().at(period)), velkit::clock().now());
    }
    // Whatever word comes next is taken as the adjust word without a check and is echoed in the
    // answer; words after it are ignored.
    if (pos < words.size()) adjust = words[pos++];
    if (count < 1) {
      spdlog::error("[{}] Count must be at least 1: {}", symbol, count);
      co_return Value{{"error", "Count must be at least 1"}, {"symbol", symbol}, {"count", count}};
    }
    std::string what = whatToShow(adjust);
    // `at` cannot miss: the period is either the default `day` or a word that `isPeriod` found in
    // this same map.
    const std::string& ibPeriod = periodMap().at(period);
    // Rounded up to whole days, so that a short span still asks for at least one. 200 five-minute
    // bars are 60,000 seconds, about 0.69 of a day, and become 1; 100 hourly bars are about 4.17
    // days and become 5.
    auto backDays = static_cast<long long>(std::ceil(static_cast<double>(count) * barSeconds(ibPeriod) / 86400.0));
    std::string duration = calcDuration(backDays);
    spdlog::info("[{}] barseries: period={} ({}), count={}, duration={}, what={}", symbol, period, ibPeriod, count,
                 duration, what);
    auto bars = co_await request(c, "", duration, ibPeriod, what);
    if (bars.empty()) {
      spdlog::error("[{}] No data returned", symbol);
      co_return Value{{"error", "No data returned"}, {"symbol", symbol}};
    }
    // Rounding up to whole days can bring more bars than were asked for. The surplus is cut from
    // the front, which keeps the latest ones as long as the bars arrive oldest first.
    if (static_cast<long long>(bars.size()) > count) bars.erase(bars.begin(), bars.end() - count);
    std::string title = fmt::format("{} {} ({} bars)", symbol, period, count);
    if (kAdjustKeywords.count(adjust)) title += " (adjusted)";
    Value records = printed(bars, title);
    // `count` here is the number of bars kept, which can be lower than the number asked for.
    co_return Value{{"symbol", symbol}, {"period", period}, {"count", bars.size()}, {"adjust", adjust},
                    {"bars", std::move(records)}};
  }

  // Answers the error map of a date word that names no calendar date.
  Value invalidDate(const std::string& word) {
    spdlog::error("[{}] Invalid date: {}", symbol, word);
    return Value{{"error", "Invalid date: " + word}, {"symbol", symbol}};
  }

  // Answers the error map of a date outside the supported dates, naming them.
  Value unsupportedDate(date::year_month_day d) {
    std::string why = "Date outside the supported dates " + velkit::supportedDaysText() + ": " + isoDate(d);
    spdlog::error("[{}] {}", symbol, why);
    return Value{{"error", why}, {"symbol", symbol}};
  }

  // Bars between two dates: <start> [end] [period] [adjust]; only bars dated inside
  // [start, end] are kept.
  asio::awaitable<Value> history(const Contract& c, const std::vector<std::string>& words) {
    // `run` has already matched the first word with `isDate`, so an empty result here means a
    // well-shaped word that names no calendar day.
    auto start = parseDate(words[0]);
    if (!start) co_return invalidDate(words[0]);
    if (!velkit::supportedDay(*start)) co_return unsupportedDate(*start);
    std::optional<date::year_month_day> end;
    std::string period = "day", adjust = "none";
    std::size_t pos = 1;
    // An end date is recognised only directly after the start; otherwise this word is tried as the
    // period.
    if (pos < words.size() && isDate(words[pos])) {
      end = parseDate(words[pos]);
      if (!end) co_return invalidDate(words[pos]);
      if (!velkit::supportedDay(*end)) co_return unsupportedDate(*end);
      ++pos;
    }
    if (pos < words.size() && isPeriod(words[pos])) period = words[pos++];
    if (pos < words.size()) adjust = words[pos++];
    if (!end) end = hostToday();
    std::string startText = isoDate(*start), endText = isoDate(*end);
    // Equal dates are refused as well, so the day count below is at least 1.
    if (date::sys_days{*start} >= date::sys_days{*end}) {
      spdlog::error("Start must be before end: {} >= {}", startText, endText);
      co_return Value{{"error", "Start must be before end"}, {"start", startText}, {"end", endText}};
    }
    std::string what = whatToShow(adjust);
    const std::string& ibPeriod = periodMap().at(period);
    // 2025-01-01 to 2025-06-01 gives 151 days.
    long long backDays = (date::sys_days{*end} - date::sys_days{*start}).count();
    std::string duration = calcDuration(backDays);
    spdlog::info("[{}] history: {} → {}, period={} ({}), duration={}, what={}", symbol, startText, endText, period,
                 ibPeriod, duration, what);
    auto bars = co_await request(c, yyyymmdd(*end), duration, ibPeriod, what);
    // The request names only an end and a length, so its bars need not begin exactly at the start
    // date. Bars outside the range are dropped here, before the empty check, and both end dates
    // are kept.
    std::erase_if(bars, [&](const BarData& b) {
      auto d = date::sys_days{barDate(b)};
      return d < date::sys_days{*start} || d > date::sys_days{*end};
    });
    if (bars.empty()) {
      spdlog::error("[{}] No data in range {} → {}", symbol, startText, endText);
      co_return Value{{"error", "No data in range"}, {"symbol", symbol}, {"start", startText}, {"end", endText}};
    }
    std::string title = fmt::format("{} {} {} ~ {}", symbol, period, startText, endText);
    if (kAdjustKeywords.count(adjust)) title += " (adjusted)";
    Value records = printed(bars, title);
    co_return Value{{"symbol", symbol}, {"period", period},           {"start", startText},
                    {"end", endText},   {"adjust", adjust},           {"bars", std::move(records)}};
  }

  // The last day's one-minute bars.
  asio::awaitable<Value> intraday(const Contract& c) {
    spdlog::info("[{}] intraday", symbol);
    // An empty end, as in `latest`, asks for the most recent data. The one-day length, one-minute
    // size and TRADES are fixed, so no adjust word applies on this path.
    auto bars = co_await request(c, "", "1 D", "1 min", "TRADES");
    if (bars.empty()) {
      spdlog::error("[{}] No intraday data", symbol);
      co_return Value{{"error", "No intraday data"}, {"symbol", symbol}};
    }
    Value records = printed(bars, symbol + " Intraday");
    co_return Value{{"symbol", symbol}, {"type", "intraday"}, {"bars", std::move(records)}};
  }
};

}  // namespace quorvane

QUORVANE_COMMAND(quotes, barseries, IOpBarseries, "barseries")
