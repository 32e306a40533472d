/*
 * Lists the open broker orders as a table, logs each listed order's event history and returns the
 * rows as records. Each trade that passes the filters is turned into one record: symbol and option
 * fields first, then order fields, then, for combinations, what the legs share, and last the money
 * columns. The records become a table that is sorted and totalled while its cells are still
 * numbers, and only then turned into display texts. The leg step hands its average multiplier to
 * the money step, so it has to run before it.
 */
#include <fmt/ranges.h>

#include <cmath>
#include <ranges>
#include <set>

#include "quorvane/cmds/base.hpp"
#include "quorvane/cmds/market_time.hpp"
#include "quorvane/core/market_calendar.hpp"
#include "quorvane/cmds/portfolio/frames.hpp"
#include "quorvane/cmds/utils.hpp"
#include "quorvane/core/contracts.hpp"
#include "quorvane/core/instruments.hpp"
#include "velkit/pyfmt/pyfmt.hpp"
#include "velkit/table/frame.hpp"
#include "velkit/words.hpp"

namespace quorvane {

using velkit::Cell;
using velkit::Record;
using velkit::Table;

namespace {

// Column order given to Table::fromRecords. The names have to match the keys written by
// symbolDetails, fillOrderColumns, readLegs and moneyColumns.
const std::vector<std::string> kOrderColumns = {
    "id",     "parentId", "clientId",  "action",   "sym",    "PC",  "date",
    "strike", "xchange",  "orderType", "strategy", "params", "vol", "qty",
    "cashQty", "filled",  "rem",       "lmt",      "aux",    "trail", "tif",
    "4-8",    "lreturn",  "lcost",     "occ",      "legs"};
// These cells are formatted without a check for a missing number, so each row has to carry both
// keys; moneyColumns writes them for every trade and the Total row gets the two sums.
const std::vector<std::string> kMoneyCols = {"lreturn", "lcost"};
// Shown without decimals and with grouped thousands; zero and missing values become blank, so 1500
// reads "1,500" and a parentId of 0 reads "".
const std::vector<std::string> kIntCols = {"qty", "filled", "rem", "clientId", "parentId"};

// An expiry text as "YYYY-MM-DD" when it reads as a date (YYYYMMDD), else as it is.
std::string orderExpiryText(const std::string& text) {
  try {
    // Cutting to eight characters drops a trailing time: "20240621 16:00" gives "2024-06-21".
    return date::format("%Y-%m-%d", parseYyyymmdd(text.substr(0, 8)));
  } catch (const std::exception&) {
    return text;
  }
}

// One leg's (right, expiry, strike) from its local symbol's second word, an OCC text
// (YYMMDD, right, strike x 1000 in eight digits). Futures options, and local symbols
// without such a word, give ("", "", 0).
struct LegFields {
  std::string right, expiry;
  double strike = 0;
  bool operator==(const LegFields&) const = default;
};

// Fields are cut from the end of the word, except the date. For "AAPL  240621C00190000" the second
// word has 15 characters: the ninth from the end is "C", the first six give 2024-06-21, and the
// last eight give 190000 / 1000 = 190.
LegFields legFields(const Contract& leg, const std::string& localSymbol) {
  auto words = velkit::splitWords(localSymbol);
  if (leg.kind == ContractKind::FuturesOption || words.size() < 2) return {};
  const std::string& r = words[1];
  // Shorter words would make the offsets counted back from the end wrap around or cut into the
  // date.
  if (r.size() < 15) return {};
  try {
    LegFields f;
    f.right = r.substr(r.size() - 9, 1);
    f.expiry = date::format("%Y-%m-%d", parseYyyymmdd("20" + r.substr(0, 6)));
    f.strike = velkit::pyRound(static_cast<double>(velkit::pyInt(r.substr(r.size() - 8))) / 1000, 2);
    return f;
  } catch (const velkit::ValueError&) {
    return {};
  }
}

// Python-like truth of a cell: missing, 0 and empty text are false. The formatting steps in run
// rely on empty text being false, because missing cells have already been replaced by "" when they
// are tested.
bool cellTruthy(const Cell& c) {
  if (velkit::isMissing(c)) return false;
  if (auto n = velkit::asNumber(c)) return *n != 0;
  if (auto* s = std::get_if<std::string>(&c)) return !s->empty();
  return true;
}

// Lets an unset price take part in comparisons and products as 0, which moneyColumns reads as "no
// such price".
double priceOrZero(const std::optional<double>& p) { return isset(p) ? *p : 0.0; }

}  // namespace

struct IOpOrders : IOp {
  static constexpr const char* doc = R"(Show all currently active orders with status and fills.

Usage:
    orders [symbol...]

Arguments:
    * symbol: Filter to specific symbols (optional). Multiple symbols allowed.

Returns:
    Active orders displayed in table format.

Examples:
    # Show all active orders
    orders

    # Show orders for specific symbol
    orders AAPL)";

  std::set<std::string> symbols;

  std::vector<DArg> argmap() override {
    return {velkit::arg("*symbols", symbols, [](const std::vector<std::string>& ws) {
      return std::set<std::string>(ws.begin(), ws.end());
    })};
  }

  asio::awaitable<Value> run() override {
    const auto trades = ib->openTrades();
    // The word "show" is a switch, not a symbol. Erasing it from the set keeps it out of the
    // symbol filter, so "orders show" lists all symbols and also includes inactive orders.
    const bool showDetails = symbols.erase("show") > 0;

    std::vector<Record> rows;
    struct EventLog {
      Cell id;
      std::string sym, occ;
      std::shared_ptr<Trade> trade;
    };
    std::vector<EventLog> logs;

    for (const auto& t : trades) {
      if (!t) continue;
      // A trade without any event counts as not inactive.
      if (!t->log.empty() && t->log.back().status == "Inactive" && !showDetails) continue;
      // Runs before the symbol filter, so with "show" the details of every open trade are logged,
      // even those the table leaves out.
      if (showDetails) spdlog::info("{}", portfolio::tradeValue(*t).dump(4));
      if (!symbols.empty() && !symbols.count(t->contract.symbol)) continue;

      Record make = symbolDetails(*t);
      fillOrderColumns(make, *t);
      double totalMultiplier = 0;
      // Only a combination has legs to read; for other contracts the 0 tells moneyColumns to use
      // the contract's own multiplier.
      if (t->contract.isBag()) totalMultiplier = co_await readLegs(make, *t);
      moneyColumns(make, *t, totalMultiplier);
      rows.push_back(std::move(make));
      // Holding the shared pointer keeps the trade and its event log alive until the logs are
      // written, after further suspensions in this loop.
      logs.push_back({static_cast<std::int64_t>(t->order.orderId), t->contract.symbol, occOf(t->contract), t});
    }

    Table table = Table::fromRecords(rows, kOrderColumns);
    if (table.rowCount() == 0) {
      std::string words;
      if (!symbols.empty()) {
        words = "[" + filterWordsText(symbols, ", ") + "] ";
      }
      spdlog::info("{}No open orders exist for client id {}!", words, state->clientId());
      co_return nullptr;
    }

    // Sorting comes before the Total row is added, so that row stays at the bottom, and before
    // formatting, so strike and qty compare as numbers and not as texts.
    table.sortBy({{"date"}, {"sym"}, {"strike"}, {"qty"}, {"action"}});
    // With "id" as the row label, the summary row can be labelled "Total" in its place.
    table.setIndex("id");
    Record totals = {{"lreturn", table.sum("lreturn")}, {"lcost", table.sum("lcost")}};
    table = addRowSafe(std::move(table), Cell(std::string("Total")), totals);
    // The Total row has values only for the two money columns; its other cells, like option fields
    // of a stock order, are blanked here.
    for (const auto& col : table.columns())
      table[col].transform([](const Cell& c) { return velkit::isMissing(c) ? Cell(std::string()) : c; });
    for (const auto& col : kMoneyCols)
      table[col].transform([](const Cell& c) -> Cell { return portfolio::money(*velkit::asNumber(c)); });
    for (const auto& col : kIntCols)
      table[col].transform([](const Cell& c) -> Cell {
        return cellTruthy(c) ? velkit::pyFormat(*velkit::asNumber(c), ",.0f") : std::string();
      });
    // The Total row's cell is "" by now and stays blank.
    table["4-8"].transform([](const Cell& c) { return cellTruthy(c) ? Cell(true) : Cell(std::string()); });

    for (const auto& l : logs) {
      const std::string id = velkit::cellText(l.id);
      spdlog::info("[{} :: {} :: {}] EVENT LOG", id, l.sym, l.occ);
      for (const auto& e : l.trade->log)
        spdlog::info("[{} :: {} :: {}] {}: {} \u2014\u00a0{}", id, l.sym, l.occ, timeText(e.time), e.status,
                     e.message);
    }

    velkit::printFrame(table);
    // frameRecords leaves labels out, so "id" has to become a column again for the returned
    // records to contain it. The printing above still needs it as the label.
    table.resetIndex("id");
    co_return portfolio::frameRecords(table);
  }

 private:
  // Local symbol without its padding, "AAPL  240621C00190000" giving "AAPL240621C00190000"; empty
  // for anything that is not an option, combinations included.
  static std::string occOf(const Contract& c) {
    if (!c.isOptionKind()) return "";
    std::string occ = c.localSymbol;
    std::erase(occ, ' ');
    return occ;
  }

  static std::string timeText(TimePoint t) {
    auto us = std::chrono::time_point_cast<velkit::Micros>(t);
    return velkit::Timestamp::zoned(date::sys_time<velkit::Micros>(us.time_since_epoch()), date::locate_zone(USE_TZ))
        .text();
  }

  // "id", "sym", the option fields and "occ" of the trade's row.
  static Record symbolDetails(const Trade& t) {
    const Contract& c = t.contract;
    Record r = {{"id", Cell(static_cast<std::int64_t>(t.order.orderId))}, {"sym", c.symbol}};
    if (c.isOptionKind() || c.kind == ContractKind::Warrant) {
      r.emplace_back("PC", c.right);
      r.emplace_back("date", orderExpiryText(c.lastTradeDateOrContractMonth));
      r.emplace_back("strike", c.strike);
    }
    r.emplace_back("occ", occOf(c));
    return r;
  }

  // Appends without looking for an existing key, so none of these names may already have been set
  // by symbolDetails.
  static void fillOrderColumns(Record& make, const Trade& t) {
    const Order& o = t.order;
    const OrderStatus& s = t.orderStatus;
    auto set = [&make](const std::string& k, Cell v) { make.emplace_back(k, std::move(v)); };
    auto param = [](const auto& tv) { return tv.first + "=" + tv.second; };
    // Joins the algo parameters as "key=value" pairs, for example "a=1, b=2"; an order without
    // them gets an empty text.
    std::string params = fmt::format("{}", fmt::join(o.algoParams | std::views::transform(param), ", "));
    set("parentId", static_cast<std::int64_t>(o.parentId));
    set("clientId", static_cast<std::int64_t>(s.clientId));
    set("action", o.action);
    set("xchange", t.contract.exchange);
    set("orderType", o.orderType);
    set("strategy", o.algoStrategy);
    set("params", params);
    if (isset(o.volatility)) set("vol", *o.volatility);
    set("qty", o.totalQuantity);
    if (isset(o.cashQty)) set("cashQty", portfolio::money(*o.cashQty));
    set("filled", o.totalQuantity - s.remaining);
    set("rem", s.remaining);
    // Limit and trigger prices always show; an unset one as 0.00.
    set("lmt", portfolio::money(priceOrZero(o.lmtPrice)));
    set("aux", portfolio::money(priceOrZero(o.auxPrice)));
    if (isset(o.trailStopPrice)) set("trail", portfolio::money(*o.trailStopPrice));
    set("tif", o.tif);
    set("4-8", o.outsideRth);
  }

  // Reads the combination's legs (qualifying those the core does not know yet): writes the
  // right, expiry and strike the legs share into the row and answers their average multiplier
  // (0 when no leg could be read).
  asio::awaitable<double> readLegs(Record& make, const Trade& t) {
    std::vector<LegFields> myLegs;
    double totalMultiplier = 0;
    for (const auto& leg : t.contract.comboLegs) {
      // The cache is asked first so that only unknown legs cost a round trip through qualify.
      std::optional<Contract> lc = state->contracts().cached(leg.conId);
      if (!lc) {
        std::vector<Contract> one{makeContract(leg.conId)};
        auto answers = co_await state->contracts().qualify(std::move(one));
        if (!answers.empty()) lc = answers.front();
      }
      if (!lc) {
        spdlog::warn("[{} :: {}] Combination leg {} could not be qualified", t.order.orderId, t.contract.symbol,
                        leg.conId);
        // A skipped leg counts neither in the multiplier sum nor in the divisor, so the average
        // covers only the legs that were read.
        continue;
      }
      totalMultiplier += lc->multiplierValue();
      auto cached = state->contracts().cached(leg.conId);
      const std::string local = cached ? cached->localSymbol : lc->localSymbol;
      myLegs.push_back(legFields(*lc, local));
    }
    // Returning early also avoids dividing by zero below, and leaves the row without "legs" and
    // shared fields.
    if (myLegs.empty()) co_return 0.0;
    // A plain average that ignores leg ratios: two legs with multiplier 100 give 200 / 2 = 100.
    totalMultiplier /= static_cast<double>(myLegs.size());

    auto same = [&](auto field) {
      for (const auto& l : myLegs)
        if (!(field(l) == field(myLegs.front()))) return false;
      return true;
    };
    // Replaces the cell if the row already has the key and appends it otherwise, so no key occurs
    // twice.
    auto put = [&make](const std::string& k, Cell v) {
      for (auto& [name, cell] : make)
        if (name == k) {
          cell = std::move(v);
          return;
        }
      make.emplace_back(k, std::move(v));
    };
    // Each field is compared on its own. A call spread with strikes 190 and 200 and one expiry
    // gets "PC" and "date" but no "strike".
    if (same([](const LegFields& l) { return l.right; })) put("PC", myLegs.front().right);
    if (same([](const LegFields& l) { return l.expiry; })) put("date", myLegs.front().expiry);
    if (same([](const LegFields& l) { return l.strike; })) put("strike", myLegs.front().strike);
    put("legs", state->contracts().nameForContract(t.contract));
    co_return totalMultiplier;
  }

  // "lreturn" (what the order brings in) and "lcost" (what it costs).
  static void moneyColumns(Record& make, const Trade& t, double totalMultiplier) {
    const Order& o = t.order;
    const double multiplier = totalMultiplier != 0 ? totalMultiplier : t.contract.multiplierValue();
    const double lmtPrice = priceOrZero(o.lmtPrice), auxPrice = priceOrZero(o.auxPrice);
    // A nonzero aux price takes precedence over the limit: aux 95, limit 94, quantity 100 and
    // multiplier 1 give 9500.
    const double pq = (auxPrice != 0 ? auxPrice : lmtPrice) * o.totalQuantity * multiplier;
    double lreturn = 0, lcost = 0;
    if (o.action == "SELL") {
      // A sale needs a positive limit or aux price, or has to be a market order without a limit,
      // whose amount is then 0. The exception is not caught here and ends the whole command.
      if (!(lmtPrice > 0 || auxPrice > 0 || (lmtPrice == 0 && o.orderType == "MKT")))
        throw velkit::ValueError("How is your order trigger price negative? Order: " + portfolio::orderValue(o).dump());
      lreturn = pq;
    } else if (o.action == "BUY") {
      // Buying at a negative limit brings money in: limit -1.25, quantity 2 and multiplier 100
      // give pq = -250, booked as an lreturn of 250 with lcost 0.
      if (lmtPrice < 0)
        lreturn = -pq;
      else
        lcost = pq;
    } else {
      throw velkit::ValueError("How did you get a non-BUY AND non-SELL order action? Got: " +
                               portfolio::orderValue(o).dump());
    }
    make.emplace_back("lreturn", lreturn);
    make.emplace_back("lcost", lcost);
  }
};

}  // namespace quorvane

QUORVANE_COMMAND(portfolio, orders, IOpOrders, "orders")
