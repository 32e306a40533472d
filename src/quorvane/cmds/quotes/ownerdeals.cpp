// Command: ownerdeals - recent insider transactions from a company's Form 4 filings
#include <date/date.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <memory>
#include <optional>

#include "quorvane/clients/sec_edgar.hpp"
#include "quorvane/clients/sec_form4.hpp"
#include "quorvane/cmds/base.hpp"
#include "quorvane/cmds/quotes/research_envelope.hpp"
#include "quorvane/cmds/quotes/sec/sec_cells.hpp"
#include "quorvane/cmds/service_reply.hpp"
#include "velkit/async.hpp"
#include "velkit/datetext/isodate.hpp"
#include "velkit/dispatch.hpp"
#include "velkit/errors.hpp"

namespace quorvane {

namespace {

namespace secapi = clients::sec;

constexpr const char* OWNERSHIP_FORM = "4";
constexpr int DEFAULT_COUNT = 20;
constexpr int MAX_COUNT = 200;
// The count is raised before it is compared with this, so five failures are let pass and the sixth
// ends the loop over the filings.
constexpr int MAX_PARSE_ERRORS = 5;

// "YYYY-MM-DD" at the start of a text (a time of day may follow) as a date.
std::optional<date::year_month_day> dayOfText(const std::string& text) {
  // Beyond ten characters, a blank or a T must follow the date: "2025-03-14T16:30" goes on,
  // "2025-03-141" gives nullopt. Shorter text goes whole to readIsoDate, which decides.
  if (text.size() > 10 && text[10] != ' ' && text[10] != 'T') return std::nullopt;
  return velkit::readIsoDate(std::string_view(text).substr(0, 10));
}

std::string dayText(const date::year_month_day& day) { return date::format("%F", date::sys_days(day)); }

}  // namespace

// Works in three blocking steps, each handed to askServiceBlocking: find the company, list its
// Form 4 filings, then open them one after another in listed order. _trade turns table rows into
// result maps until the limit is met, and _result chooses between the trades and an error. A
// failure to find or list ends the command; a filing that fails is only counted.
struct IOpOwnerdeals : IOp {
  static constexpr const char* doc = R"(SEC Form 4 insider transaction history.

Retrieves recent insider buy/sell transactions from SEC Form 4
filings for US-listed companies.

Usage:
    ownerdeals <symbol> [count]

Parameters:
    symbol  - Stock symbol (e.g., AAPL, TSLA, NVDA)
    count   - Number of trades to return (optional, default 20)

Examples:
    ownerdeals AAPL          # Last 20 insider trades
    ownerdeals AAPL 50       # Last 50 trades
    ownerdeals TSLA 100      # Last 100 trades)";

  std::string symbol;
  // Kept as text so that a word that is no number still reaches _parse_count and gets the default
  // there.
  std::string count_str;

  enum class To { Text, Integer, Real };

  std::vector<DArg> argmap() override {
    return {
        velkit::arg("symbol", symbol, {.deflt = std::string(), .desc = "Stock symbol"}),
        velkit::arg("count_str", count_str, {.deflt = std::string(), .desc = "Number of trades (default 20)"}),
    };
  }

  asio::awaitable<Value> run() override {
    auto sec = serviceRun(*state);
    // Trimming comes before the empty check, so a symbol of blanks alone also gets the usage
    // answer; " aapl " becomes "AAPL".
    std::string sym = symbol.empty() ? std::string() : seccells::strip(velkit::upper(symbol));
    if (sym.empty()) co_return research::symbolRequired("ownerdeals <symbol> [count]");
    int limit = _parse_count(count_str);

    // This closure and the two below capture by value: they own what they read and hold no
    // reference to the coroutine's locals.
    auto lookup = [sec, sym] { return secapi::findCompany(*sec, sym); };
    auto found = co_await askServiceBlocking(std::move(lookup));
    if (found.failure) co_return Value{{"error", "Failed to get company " + sym + ": " + found.failure->what()}};
    const secapi::Company company = std::move(*found.value);

    auto list = [sec, company] {
      secapi::FilingQuery query;
      query.form = OWNERSHIP_FORM;
      query.amendments = false;
      query.trigger_full_load = false;
      return secapi::getFilings(*sec, company, query);
    };
    auto listed = co_await askServiceBlocking(std::move(list));
    if (listed.failure) co_return Value{{"error", std::string("Failed to get Form 4 filings: ") + listed.failure->what()}};
    const std::vector<secapi::Filing> filings = std::move(*listed.value);

    Value trades = Value::array();
    int parse_errors = 0;
    int opened = 0;           // filings whose report was read
    std::string firstFailure;
    for (const secapi::Filing& filing : filings) {
      // Tested before the next filing is opened, so no further report is fetched once the limit is
      // reached.
      if (static_cast<int>(trades.size()) >= limit) break;
      auto read = [sec, filing, company]() -> std::optional<velkit::Table> {
        auto report = secapi::form4Report(*sec, filing);
        // No report, or one about another issuer, is an empty answer and not a failure: it adds no
        // trades and leaves parse_errors alone.
        if (!report || !_about(*report, company)) return std::nullopt;
        return report->to_dataframe();
      };
      auto table = co_await askServiceBlocking(std::move(read));
      std::optional<std::string> failure;
      if (table.failure) {
        failure = table.failure->what();
      } else {
        // Counts a filing whose reading raised no failure, even one that gave no table. A filing
        // whose rows fail afterwards is therefore in both opened and parse_errors.
        ++opened;
        if (*table.value) failure = _appendTrades(**table.value, limit, trades);
      }
      if (!failure) continue;
      if (firstFailure.empty()) firstFailure = *failure;
      // Stopping here ends the loop, not the command: the trades gathered so far still go to
      // _result.
      if (++parse_errors > MAX_PARSE_ERRORS) {
        spdlog::warn("[ownerdeals] Too many parse errors, stopping");
        break;
      }
    }
    co_return _result(sym, std::move(trades), parse_errors, opened, firstFailure);
  }

  // Appends the table's trades, up to `limit` in all; the failure of a row that cannot be read,
  // the rows before it kept.
  static std::optional<std::string> _appendTrades(const velkit::Table& table, int limit, Value& trades) {
    try {
      for (std::size_t r = 0; r < table.rowCount(); ++r) {
        if (static_cast<int>(trades.size()) >= limit) break;
        // The row is built whole before it is appended, so one that throws leaves no partial
        // entry; the rest of that table is then not tried.
        trades.push_back(_trade(table, r));
      }
    } catch (const velkit::ValueError& e) {
      return e.what();
    }
    return std::nullopt;
  }

  // The trades result; with "failed" when some filings could not be read, an error when none
  // of those listed could.
  static Value _result(const std::string& sym, Value trades, int failed, int opened, const std::string& firstFailure) {
    // With opened at 0 no row was ever appended, so the error hides no trades. Three filings tried
    // and three failed gives the error; one read and two failed gives the trades with "failed" at
    // 2.
    if (failed > 0 && opened == 0) {
      spdlog::error("[ownerdeals] None of the Form 4 filings of {} could be read ({} failed): {}", sym, failed,
                    firstFailure);
      return Value{{"error", fmt::format("Failed to read Form 4 filings: {} failed, none read ({})", failed,
                                         firstFailure)}};
    }
    // Taken before trades is moved into the result below, after which its size could not be relied
    // on.
    auto count = static_cast<long long>(trades.size());
    Value out{{"symbol", sym}, {"count", count}, {"trades", std::move(trades)}};
    if (failed > 0) {
      spdlog::warn("[ownerdeals] {} Form 4 filings of {} could not be read: {}", failed, sym, firstFailure);
      out["failed"] = failed;
    }
    return out;
  }

  // Whether the report is about the company's own stock: a company that is itself an insider
  // of another issuer lists that issuer's Form 4s among its filings too.
  static bool _about(const secapi::Form4& report, const secapi::Company& company) {
    long long issuer = 0;
    const std::string& cik = report.issuer_cik;
    // The issuer is text and the company's number is not, so leading zeros must not matter:
    // "0000320193" parses to 320193. An empty text, or one with other characters after the digits,
    // is no whole number and lets the report through.
    auto [end, ec] = std::from_chars(cik.data(), cik.data() + cik.size(), issuer);
    if (ec != std::errc() || end != cik.data() + cik.size()) return true;  // no issuer to tell by
    return issuer == company.cik;
  }

  // Digits give their value, at most 200; anything else the default of 20.
  static int _parse_count(const std::string& raw) {
    if (!velkit::plainDigits(raw)) return DEFAULT_COUNT;
    // "50" gives 50 and "500" gives 200; "-5" and "ten" are not plain digits and have already
    // returned 20.
    return static_cast<int>(velkit::digitsValue(raw, MAX_COUNT).value_or(MAX_COUNT));
  }

  // The seccells readers absorb unreadable text, so a share count that is no number becomes 0 and
  // does not fail the row.
  static Value _safe(const velkit::Cell& val, To to_type) {
    switch (to_type) {
      case To::Text: return seccells::toText(val);
      case To::Integer: return seccells::toInteger(val);
      case To::Real: return seccells::toReal(val);
    }
    return nullptr;
  }

  // A price or value: a missing figure (nothing or NaN) is null, not a number.
  static Value _figure(const velkit::Cell& val) {
    // Tested first because toReal gives 0.0 for a cell without a number, which would pass for a
    // real price of zero. Text that is no number still ends up as 0.0.
    if (velkit::isMissing(val)) return nullptr;
    return _safe(val, To::Real);
  }

  // The "Date" cell as "YYYY-MM-DD": "" when missing; a cell that is no point in time throws.
  static std::string _date(const velkit::Cell& raw) {
    if (velkit::isMissing(raw)) return "";
    if (const auto* day = std::get_if<date::year_month_day>(&raw)) return dayText(*day);
    if (const auto* ts = std::get_if<velkit::Timestamp>(&raw)) return dayText(ts->date());
    if (const auto* text = std::get_if<std::string>(&raw)) {
      if (auto day = dayOfText(seccells::strip(*text))) return dayText(*day);
      // Caught in _appendTrades, where it ends the reading of this filing's table and becomes its
      // failure text.
      throw velkit::ValueError("not a date: '" + *text + "'");
    }
    throw velkit::ValueError("not a date: " + velkit::cellText(raw));
  }

  static Value _trade(const velkit::Table& table, std::size_t r) {
    std::string date_str = _date(velkit::cellOf(table, r, "Date"));
    Value txn_type = _safe(velkit::cellOf(table, r, "Transaction Type"), To::Text);
    return Value{{"transaction_type", std::move(txn_type)},
                 {"code", _safe(velkit::cellOf(table, r, "Code"), To::Text)},
                 {"shares", _safe(velkit::cellOf(table, r, "Shares"), To::Integer)},
                 {"price", _figure(velkit::cellOf(table, r, "Price"))},
                 {"value", _figure(velkit::cellOf(table, r, "Value"))},
                 {"date", date_str},
                 {"insider", _safe(velkit::cellOf(table, r, "Insider"), To::Text)},
                 {"position", _safe(velkit::cellOf(table, r, "Position"), To::Text)},
                 {"remaining_shares", _safe(velkit::cellOf(table, r, "Remaining Shares"), To::Integer)}};
  }
};

}  // namespace quorvane

QUORVANE_COMMAND(quotes, ownerdeals, IOpOwnerdeals, "ownerdeals", "insider")
