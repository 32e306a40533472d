/*
 * Turns the session's fills into one table with a row per fill, and prints it with summaries by
 * order, half hour and trading day. The run method sorts and filters the rows, derives the
 * columns, and takes both summary tables before it adds summary rows and turns numbers into texts.
 * That order matters, because the later steps overwrite cells that the summaries read. Control
 * words such as :REFRESH and :MINE arrive among the symbols and are taken out before the rest
 * serves as a filter. The answer is the display table as records, so its prices are texts and it
 * includes the summary rows.
 */
#include <cmath>
#include <functional>
#include <map>
#include <optional>
#include <set>

#include "quorvane/cmds/base.hpp"
#include "quorvane/cmds/portfolio/frames.hpp"
#include "quorvane/cmds/utils.hpp"
#include "quorvane/core/instruments.hpp"
#include "quorvane/core/order_services.hpp"
#include "velkit/datetext/isodate.hpp"
#include "velkit/numeric/numeric.hpp"
#include "velkit/pyfmt/half_even.hpp"
#include "velkit/pyfmt/pyfmt.hpp"
#include "velkit/table/frame.hpp"

namespace quorvane {

using velkit::Agg;
using velkit::AggSpec;
using velkit::Cell;
using velkit::Column;
using velkit::Record;
using velkit::Table;
using velkit::Timestamp;

namespace {

// Keywords are listed in upper case because argmap upper-cases the words before they are compared.
const std::set<std::string> REFRESH_CHECK = {":REFRESH", ":UPDATE", ":UPD", ":U", ":REF", ":R"};
const std::set<std::string> SELF_CHECK = {":SELF", ":MINE", ":S", ":M"};

// These are the names after the rename in run, so the expiration is asked for as conDate. orderRef
// is absent because showReferenceOfNoOrder puts it under orderId where it is needed.
const std::vector<std::string> kDisplayColumns = {
    "clientId", "secType",  "conId",   "symbol", "conDate", "right",       "strike",    "date",     "exchange",
    "tradingClass", "localSymbol", "time", "orderId", "side", "shares", "cumQty", "price", "total", "realizedPNL",
    "RPNL_each", "commission", "c_each", "c_pct", "c_pct_RPNL", "dayProfit"};
const std::vector<std::string> kPriceColumns = {"c_each",    "shares", "price",     "commission", "realizedPNL",
                                                "RPNL_each", "total",  "dayProfit", "c_pct",      "c_pct_RPNL"};

// A field of one part of a fill, as a cell.
struct Field {
  std::string name;
  std::function<Cell(const Fill&)> get;
};
Cell num(double v) { return v; }
Cell id(long long v) { return static_cast<std::int64_t>(v); }

// The parts of a fill, each with its fields in order.
const std::vector<std::pair<std::string, std::vector<Field>>>& parts() {
  // The order of the parts decides which field wins when names repeat: fillsTable keeps the first,
  // so exchange and currency come from the contract and execId from the execution.
  static const std::vector<std::pair<std::string, std::vector<Field>>> p = {
      {"Contracts",
       {{"secType", [](const Fill& f) { return Cell(f.contract.secType); }},
        {"conId", [](const Fill& f) { return id(f.contract.conId); }},
        {"symbol", [](const Fill& f) { return Cell(f.contract.symbol); }},
        {"lastTradeDateOrContractMonth", [](const Fill& f) { return Cell(f.contract.lastTradeDateOrContractMonth); }},
        {"strike", [](const Fill& f) { return num(f.contract.strike); }},
        {"right", [](const Fill& f) { return Cell(f.contract.right); }},
        {"multiplier", [](const Fill& f) { return Cell(f.contract.multiplier); }},
        {"exchange", [](const Fill& f) { return Cell(f.contract.exchange); }},
        {"primaryExchange", [](const Fill& f) { return Cell(f.contract.primaryExchange); }},
        {"currency", [](const Fill& f) { return Cell(f.contract.currency); }},
        {"localSymbol", [](const Fill& f) { return Cell(f.contract.localSymbol); }},
        {"tradingClass", [](const Fill& f) { return Cell(f.contract.tradingClass); }}}},
      {"Executions",
       {{"execId", [](const Fill& f) { return Cell(f.execution.execId); }},
        {"time",
         [](const Fill& f) {
           // The time is cut to microseconds, the unit of Timestamp, and marked as UTC;
           // deriveColumns needs that zone to convert it to USE_TZ.
           auto us = std::chrono::time_point_cast<velkit::Micros>(f.execution.time);
           return Cell(Timestamp::zoned(date::sys_time<velkit::Micros>(us.time_since_epoch()),
                                        date::locate_zone("UTC")));
         }},
        {"acctNumber", [](const Fill& f) { return Cell(f.execution.acctNumber); }},
        {"exchange", [](const Fill& f) { return Cell(f.execution.exchange); }},
        {"side", [](const Fill& f) { return Cell(f.execution.side); }},
        {"shares", [](const Fill& f) { return num(f.execution.shares); }},
        {"price", [](const Fill& f) { return num(f.execution.price); }},
        {"permId", [](const Fill& f) { return id(f.execution.permId); }},
        {"clientId", [](const Fill& f) { return id(f.execution.clientId); }},
        {"orderId", [](const Fill& f) { return id(f.execution.orderId); }},
        {"cumQty", [](const Fill& f) { return num(f.execution.cumQty); }},
        {"avgPrice", [](const Fill& f) { return num(f.execution.avgPrice); }},
        {"orderRef", [](const Fill& f) { return Cell(f.execution.orderRef); }}}},
      {"Commissions",
       {{"execId", [](const Fill& f) { return Cell(f.commissionReport.execId); }},
        {"commission", [](const Fill& f) { return num(f.commissionReport.commission); }},
        {"currency", [](const Fill& f) { return Cell(f.commissionReport.currency); }},
        {"realizedPNL", [](const Fill& f) { return num(f.commissionReport.realizedPNL); }}}},
  };
  return p;
}

// A cell without a number becomes NaN, which carries through arithmetic and makes every comparison
// except != false. The filters and profitTable depend on that.
double number(const Cell& c) { return velkit::asNumber(c).value_or(NAN); }

// A column of numbers from a function of the row.
template <class F>
Column computed(std::size_t rows, F f) {
  Column out;
  out.reserve(rows);
  for (std::size_t r = 0; r < rows; ++r) out.emplace_back(f(r));
  return out;
}

// The profit aggregation of a set of fills.
const std::vector<AggSpec> kProfitAggs = {
    {"realizedPNL", Agg::Sum, ""},   {"orderId", Agg::Nunique, "orderId/orders"},
    {"orderId", Agg::Count, "orderId/executions"}, {"profit", Agg::Count, ""},
    {"loss", Agg::Count, ""},        {"opening", Agg::Nunique, ""},
    {"closing", Agg::Nunique, ""}};

// A price text for every present cell; missing cells stay missing (NaN and infinities, which
// come from zero divisors, show as the price texts of those values).
void priceTexts(Table& t, const std::string& column) {
  t[column].transform([](const Cell& c) -> Cell {
    return std::holds_alternative<std::monostate>(c) ? c : Cell(velkit::fmtPrice(number(c)));
  });
}

}  // namespace

struct IOpExecutions : IOp {
  static constexpr const char* doc = R"(Display all executions (fills) for the current day with commissions and PnL.

Usage:
    executions [symbol...]

Arguments:
    * symbol: Filter to specific symbols (optional). Multiple symbols allowed.

Returns:
    Executions displayed in table format.

Examples:
    # Show all executions
    executions

    # Show executions for symbol
    executions AAPL)";

  // Holds control words and symbols alike until takeKeywords has run for both keyword sets; what
  // is left is the symbol filter, and empty means all symbols.
  std::set<std::string> symbols;

  std::vector<DArg> argmap() override {
    return {velkit::arg(
        "*symbols", symbols,
        [](const std::vector<std::string>& ws) {
          std::set<std::string> out;
          for (const auto& w : ws) out.insert(velkit::upper(w));
          return out;
        },
        {.desc = "Optional symbols to filter for in result listings"})};
  }

  asio::awaitable<Value> run() override {
    // The reload has to finish before the fills are read, since the next statement takes one copy
    // and the rest of the method works on that.
    if (takeKeywords(REFRESH_CHECK)) co_await state->orders().loadExecutions();

    const std::vector<Fill> fills = ib->fills();
    // No fills at all answers null, while filters that leave no row answer false further down, so
    // a caller can tell the two cases apart.
    if (fills.empty()) {
      for (const auto& [name, fields] : parts()) spdlog::info("No {}", name);
      co_return nullptr;
    }
    Table df = fillsTable(fills);
    // The running dayProfit is added up in row order, so this sort is what makes it a total over
    // time.
    df.sortBy({{"time"}, {"clientId"}});

    if (takeKeywords(SELF_CHECK)) {
      // This comparison needs clientId as a number, so it has to come before deriveColumns turns
      // the column into text.
      const auto me = static_cast<std::int64_t>(state->clientId());
      df = df.filter([&](std::size_t r) { return number(df.at(r, "clientId")) == static_cast<double>(me); });
    }
    if (!symbols.empty()) {
      // Both references point into the table that the filter below replaces, so they must not be
      // used after that assignment.
      const Column& sym = df["symbol"];
      const Column& conId = df["conId"];
      df = df.filter([&](std::size_t r) {
        const auto* s = sym.getIf<std::string>(r);
        return s && symbols.count(*s) && !velkit::isMissing(conId[r]);
      });
    }
    if (df.rowCount() == 0) {
      spdlog::info("[{}] No execution history found!", filterWordsText(symbols, " "));
      co_return false;
    }

    // Runs after the filters, so the running dayProfit covers just the rows that are shown: with a
    // symbol given, it is the profit of that symbol alone.
    deriveColumns(df);

    // Summaries from the fill rows as they are now.
    Table dfByTrade = byTrade(df);
    Table dfByTimeProfit = profitTable(df);

    // Comes after the two summaries, which therefore still see the empty orderId of a fill without
    // an order and not its reference text.
    showReferenceOfNoOrder(df);
    addSummaryRows(df);
    for (const auto& col : kPriceColumns) priceTexts(df, col);
    // Rows without a conId, such as the summary rows, get -1 so that the column stays whole
    // numbers. This has to precede the loop below, which would make those cells empty texts.
    df["conId"].transform(
        [](const Cell& c) -> Cell { return velkit::isMissing(c) ? std::int64_t{-1} : static_cast<std::int64_t>(number(c)); });
    for (const auto& col : df.columns())
      df[col].transform([](const Cell& c) { return velkit::isMissing(c) ? Cell(std::string()) : c; });
    df.rename("lastTradeDateOrContractMonth", "conDate");
    df = df.select(kDisplayColumns);

    std::string desc;
    if (!symbols.empty()) {
      desc = " Filtered for: " + filterWordsText(symbols, ", ");
    }
    velkit::printFrame(df, "Execution Summary" + desc);
    printSummaries(dfByTimeProfit, dfByTrade, desc);
    co_return portfolio::frameRecords(df);
  }

 private:
  // Removes the keywords of `set` from the symbol words; answers whether there were any.
  bool takeKeywords(const std::set<std::string>& set) {
    bool any = false;
    // The erase stands before "|| any" on purpose: the other way round, the first hit would skip
    // the remaining erases, and with both :R and :REFRESH typed one would stay behind as a symbol
    // to filter for.
    for (const auto& k : set) any = symbols.erase(k) > 0 || any;
    return any;
  }

  // One row per fill: the contract's fields, then the execution's, then the commission
  // report's; of fields sharing a name the first one stays.
  static Table fillsTable(const std::vector<Fill>& fills) {
    Table t;
    std::set<std::string> seen;
    for (const auto& [name, fields] : parts())
      for (const auto& f : fields) {
        // insert reports false in second for a name already taken, and the later field is dropped.
        if (!seen.insert(f.name).second) continue;
        Column cells;
        cells.reserve(fills.size());
        for (const auto& fill : fills) cells.push_back(f.get(fill));
        t.setColumn(f.name, std::move(cells));
      }
    return t;
  }

  static void deriveColumns(Table& df) {
    // Expects the table as fillsTable built it. It replaces the Timestamp cells of "time" with
    // texts, so a second run on the same table would throw at std::get.
    const std::size_t n = df.rowCount();
    const date::time_zone* zone = date::locate_zone(USE_TZ);
    Column timestamp, dates, times;
    for (const auto& c : df["time"]) {
      // The converted time is kept three ways: as a Timestamp for the half-hour bins and the
      // trading day, and as date and time texts for display and for the start and finish of an
      // order.
      Timestamp t = std::get<Timestamp>(c).to(zone);
      timestamp.emplace_back(t);
      dates.emplace_back(t.format("%Y-%m-%d"));
      times.emplace_back(t.format("%H:%M:%S"));
    }
    df.setColumn("timestamp", std::move(timestamp));
    df.setColumn("date", std::move(dates));
    df.setColumn("time", std::move(times));

    for (const char* col : {"clientId", "orderId"})
      df[col].transform([](const Cell& c) -> Cell {
        // An id of 0 or a missing one becomes an empty text and 7 becomes "7". The empty text is
        // what showReferenceOfNoOrder looks for later.
        double v = number(c);
        return v != 0 && std::isfinite(v) ? std::to_string(static_cast<long long>(v)) : std::string();
      });
    // An empty or missing multiplier counts as 1, so it leaves the total as shares times price; a
    // text such as "100" is read as a number, and one that is no number makes pyFloat throw.
    df["multiplier"].transform([](const Cell& c) -> Cell {
      const auto* s = std::get_if<std::string>(&c);
      return velkit::isMissing(c) || (s && s->empty()) ? 1.0 : s ? velkit::pyFloat(*s) : number(c);
    });

    // Takes a copy of the column as plain numbers, so the calculations below do not depend on
    // columns that setColumn adds or replaces meanwhile.
    auto values = [&](const char* col) {
      std::vector<double> v;
      v.reserve(n);
      for (const auto& c : df[col]) v.push_back(number(c));
      return v;
    };
    const auto shares = values("shares"), commission = values("commission"), pnl = values("realizedPNL"),
               avgPrice = values("avgPrice"), multiplier = values("multiplier");
    std::vector<double> total(n);
    // Two contracts at an average price of 1.50 with multiplier 100 give 300. The average price is
    // used here, not the price of the single fill.
    for (std::size_t r = 0; r < n; ++r) total[r] = shares[r] * avgPrice[r] * multiplier[r];
    // Source and target are the same vector, so this rounds in place to cents, with ties going to
    // the even digit: 0.125 becomes 0.12.
    velkit::roundHalfEven(total, total, 2);

    // With 2 shares, a commission of 1.30 and a total of 300, c_each is 0.65 and c_pct is 1.30 /
    // 301.30, about 0.0043: a fraction, not a percentage. Zero shares give infinity or NaN and do
    // not throw.
    df.setColumn("c_each", computed(n, [&](std::size_t r) { return commission[r] / shares[r]; }));
    df.setColumn("total", computed(n, [&](std::size_t r) { return total[r]; }));
    df.setColumn("dayProfit", df.cumsum("realizedPNL"));
    df.setColumn("RPNL_each", computed(n, [&](std::size_t r) { return pnl[r] / shares[r]; }));
    df.setColumn("c_pct", computed(n, [&](std::size_t r) { return commission[r] / (total[r] + commission[r]); }));
    df.setColumn("c_pct_RPNL", computed(n, [&](std::size_t r) {
                   // The commission counts twice, above and below the line: a realized profit of
                   // 97.40 with a commission of 1.30 gives 2.60 / 100, or 0.026. Without any
                   // profit or loss the result is 1.
                   const double twice = commission[r] * 2;
                   return twice / (pnl[r] + twice);
                 }));
  }

  // A fill of no order (a settlement: settled, exercised, assigned, expired) shows its order
  // reference where the order id would be.
  static void showReferenceOfNoOrder(Table& df) {
    const Column ids = df["orderId"], refs = df["orderRef"];
    df.setColumn("orderId", computed(df.rowCount(), [&](std::size_t r) -> Cell {
                   const auto* id = ids.getIf<std::string>(r);
                   const auto* ref = refs.getIf<std::string>(r);
                   // A row with a real order id keeps it, and so does a row whose reference is not
                   // a text; the reference replaces nothing but an empty id.
                   return id && id->empty() && ref ? Cell(*ref) : ids[r];
                 }));
  }

  // "sum", "sum-buy", "sum-sell", "profit", "med" and "mean" below the fills.
  static void addSummaryRows(Table& df) {
    const std::vector<std::string> sums = {"shares", "price", "commission", "total"};
    // Builds one record with a sum for each column, over the rows that the given test accepts.
    auto sumOf = [&](const std::function<bool(std::size_t)>& keep) {
      Record rec;
      for (const auto& col : sums) {
        double s = 0;
        const Column& cells = df[col];
        // Missing cells are left out because a single NaN would turn the whole sum into NaN.
        for (std::size_t r = 0; r < cells.size(); ++r)
          if (keep(r) && !velkit::isMissing(cells[r])) s += number(cells[r]);
        rec.emplace_back(col, s);
      }
      return rec;
    };
    // Compares with the side codes of the execution reports, BOT for bought and SLD for sold; a
    // cell that is no text matches neither.
    auto sideIs = [&](const char* side) {
      return [&df, side](std::size_t r) {
        const auto* s = df["side"].getIf<std::string>(r);
        return s && *s == side;
      };
    };
    Record all = sumOf([](std::size_t) { return true; });
    Record buy = sumOf(sideIs("BOT"));
    Record sell = sumOf(sideIs("SLD"));
    df = addRowSafe(std::move(df), Cell(std::string("sum")), all);
    df = addRowSafe(std::move(df), Cell(std::string("sum-buy")), buy);
    df = addRowSafe(std::move(df), Cell(std::string("sum-sell")), sell);
    auto cellOf = [](const Record& rec, const std::string& col) {
      for (const auto& [k, v] : rec)
        if (k == col) return number(v);
      return 0.0;
    };
    // What the sales brought in less what the purchases cost: sales of 520 and purchases of 500
    // give 20. Commissions are not taken off, and open positions count with their full cost.
    df.setLoc(Cell(std::string("profit")), "total", cellOf(sell, "total") - cellOf(buy, "total"));
    df.setLoc(Cell(std::string("profit")), "price", cellOf(sell, "price") - cellOf(buy, "price"));

    const std::vector<std::string> stats = {"c_each", "shares", "price"};
    Record med, mean;
    for (const auto& col : stats) med.emplace_back(col, df.median(col));
    df = addRowSafe(std::move(df), Cell(std::string("med")), med);
    for (const auto& col : stats) mean.emplace_back(col, df.mean(col));
    df = addRowSafe(std::move(df), Cell(std::string("mean")), mean);
  }

  // One row per order, side and instrument.
  static Table byTrade(const Table& df) {
    // Partial fills of an order collapse into one row, while the legs of a spread stay apart
    // through localSymbol. Min and Max work on the time texts because HH:MM:SS sorts in time
    // order. Where no name is given, the column is called after source and aggregate, such as
    // price/mean.
    Table t = df.groupBy({"orderId", "side", "localSymbol"},
                         {{"date", Agg::Min, ""},
                          {"time", Agg::Min, "time/start"},
                          {"time", Agg::Max, "time/finish"},
                          {"price", Agg::Mean, ""},
                          {"shares", Agg::Sum, ""},
                          {"total", Agg::Sum, ""},
                          {"commission", Agg::Sum, ""},
                          {"c_each", Agg::Mean, ""}});
    const std::size_t n = t.rowCount();
    const Column &start = t["time/start"], &finish = t["time/finish"];
    // Whole seconds between first and last fill: 09:30:00 to 09:31:15 gives 75, and an order with
    // a single fill gives 0. The cell stays missing when either text is not a time.
    t.setColumn("duration", computed(n, [&](std::size_t r) -> Cell {
                  auto from = secondsOfDay(start[r]), to = secondsOfDay(finish[r]);
                  if (!from || !to) return Cell();
                  return std::int64_t{*to - *from};
                }));
    const Column &commission = t["commission/sum"], &total = t["total/sum"];
    // Worked out from the sums of the group and not as a mean of the fills' own c_pct, so large
    // fills weigh more than small ones.
    t.setColumn("c_pct", computed(n, [&](std::size_t r) {
                  return number(commission[r]) / (number(total[r]) + number(commission[r]));
                }));
    // Has to be the last step here, since c_pct above needs these columns as numbers.
    for (const char* col : {"price/mean", "shares/sum", "total/sum", "commission/sum", "c_each/mean"})
      priceTexts(t, col);
    return t;
  }

  // A "HH:MM:SS" cell as seconds since midnight; nothing for any other cell.
  static std::optional<std::int64_t> secondsOfDay(const Cell& hms) {
    const auto* text = std::get_if<std::string>(&hms);
    auto t = text ? velkit::readTimeOfDay(*text) : std::nullopt;
    if (!t) return std::nullopt;
    return t->count();
  }

  // The fills with "profit", "loss", "opening", "closing" and "trading_day".
  static Table profitTable(const Table& df) {
    // Works on a copy, so the helper columns stay out of the table that run goes on to display.
    Table t = df;
    const std::size_t n = t.rowCount();
    // These are copies as well, because t gains columns while the functions below still read from
    // them.
    const Column pnl = t["realizedPNL"], orderId = t["orderId"], stamp = t["timestamp"];
    // A missing P&L counts as not 0: such a fill is closing.
    t.setColumn("profit", computed(n, [&](std::size_t r) { return number(pnl[r]) > 0 ? pnl[r] : Cell(); }));
    t.setColumn("loss", computed(n, [&](std::size_t r) { return number(pnl[r]) < 0 ? pnl[r] : Cell(); }));
    // The cells hold order ids instead of flags so that Nunique counts orders: two fills of one
    // order with a P&L of 0 make one opening, not two. The profit and loss columns are counted by
    // fill.
    t.setColumn("opening", computed(n, [&](std::size_t r) { return number(pnl[r]) == 0 ? orderId[r] : Cell(); }));
    t.setColumn("closing", computed(n, [&](std::size_t r) { return number(pnl[r]) != 0 ? orderId[r] : Cell(); }));
    t.setColumn("trading_day", computed(n, [&](std::size_t r) {
                  return Cell(portfolio::assign_trading_day(std::get<Timestamp>(stamp[r])));
                }));
    return t;
  }

  static void printSummaries(const Table& profit, Table dfByTrade, const std::string& desc) {
    Table tradingDaySummary = profit.groupBy({"trading_day"}, kProfitAggs);
    tradingDaySummary.setIndex("trading_day");

    // The map keeps the days in ascending order, so the tables print by date, and each list of
    // rows keeps the time order of the fills.
    std::map<Timestamp, std::vector<std::size_t>> days;
    const Column& dayCol = profit["trading_day"];
    for (std::size_t r = 0; r < profit.rowCount(); ++r) days[std::get<Timestamp>(dayCol[r])].push_back(r);

    for (const auto& [day, rows] : days) {
      Table dayProfit = profit.take(rows).resample("timestamp", std::chrono::minutes(30), kProfitAggs);
      // This running total starts again with each trading day, unlike the dayProfit of the fills.
      // It must be taken before the next line turns the sums into texts.
      dayProfit.setColumn("dayProfit", dayProfit.cumsum("realizedPNL/sum"));
      priceTexts(dayProfit, "realizedPNL/sum");
      priceTexts(dayProfit, "dayProfit");
      // Adds up the half hours, so an order filled at 10:29 and again at 10:31 counts as 2 in this
      // row but as 1 in the table by trading day.
      Record sums;
      for (const char* col : {"orderId/orders", "orderId/executions", "profit/count", "loss/count",
                              "opening/nunique", "closing/nunique"})
        sums.emplace_back(col, dayProfit.sum(col));
      dayProfit = addRowSafe(std::move(dayProfit), Cell(std::string("sum")), sums);
      velkit::printFrame(dayProfit, "Profit by Half Hour for Trading Day " + day.format("%Y-%m-%d") + desc);
    }

    tradingDaySummary.setColumn("totalProfit", tradingDaySummary["realizedPNL/sum"]);
    priceTexts(tradingDaySummary, "realizedPNL/sum");
    priceTexts(tradingDaySummary, "totalProfit");
    velkit::printFrame(tradingDaySummary, "Profit by Trading Day" + desc);

    // dfByTrade was passed by value, so sorting it here leaves the caller's table alone. Order id
    // and symbol settle the order of rows that start in the same second.
    dfByTrade.sortBy({{"date/min"}, {"time/start"}, {"orderId"}, {"localSymbol"}});
    velkit::printFrame(dfByTrade, "Execution Summary by Complete Order" + desc);
  }
};

}  // namespace quorvane

QUORVANE_COMMAND(portfolio, executions, IOpExecutions, "executions")
