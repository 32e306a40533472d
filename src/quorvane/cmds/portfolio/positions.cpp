/*
 * Shows the portfolio as a table with prices, closing estimates, P&L and Greeks, then looks for
 * option spreads in it. Items are first qualified and filtered, then missing option quotes are
 * requested in one go, and only after that are the rows built, because the Greeks are read from
 * those quotes. The numeric table is kept beside its formatted copy, since the spread search
 * selects rows from it and totals them anew. One snapshot of the open orders, taken at the start,
 * serves both the row estimates and the spread estimates. Daily P&L subscriptions made along the
 * way stay in the session for later runs.
 */
#include <cmath>
#include <map>
#include <set>
#include <tuple>

#include "quorvane/cmds/base.hpp"
#include "quorvane/cmds/market_time.hpp"
#include "quorvane/core/market_calendar.hpp"
#include "quorvane/cmds/portfolio/frames.hpp"
#include "quorvane/cmds/utils.hpp"
#include "quorvane/core/contracts.hpp"
#include "quorvane/core/instruments.hpp"
#include "quorvane/core/order_services.hpp"
#include "quorvane/core/quote_view.hpp"
#include "quorvane/core/session_values.hpp"
#include "velkit/pyfmt/pyfmt.hpp"
#include "velkit/table/frame.hpp"

namespace quorvane {

using velkit::Cell;
using velkit::Record;
using velkit::Table;

namespace {

// Column order given to Table::fromRecords; the names have to match the keys that buildRow and
// closingCells write.
const std::vector<std::string> kPositionColumns = {
    "type",   "sym",       "conId",       "PC",         "date",       "strike",
    "exch",   "position",  "averageCost", "marketPrice", "closeOrder", "closeOrderValue",
    "closeOrderProfit", "marketValue", "totalCost", "unrealizedPNLPer", "unrealizedPNL", "dailyPNL",
    "%",      "delta",     "gamma",       "theta",      "vega",       "dollarValue"};

// Filter words, upper-cased: symbols, local symbols or trading classes.
std::set<std::string> symbolWords(const std::vector<std::string>& words) {
  std::set<std::string> out;
  for (const auto& w : words) out.insert(velkit::upper(w));
  return out;
}

// Whether a security type is an option's (on a stock or index, or on a future).
bool isOptionType(const std::string& secType) { return secType == "OPT" || secType == "FOP"; }

// Wider than isOptionType: a warrant gets date, strike and right cells, but no Greeks, and takes
// no part in the spread search.
bool hasExpiry(const Contract& c) {
  return c.kind == ContractKind::Option || c.kind == ContractKind::Warrant || c.kind == ContractKind::FuturesOption;
}

// An expiry as "YYYY-MM-DD": YYYYMMDD or YYYY-MM-DD, optionally followed by a time.
std::string positionExpiryText(const std::string& text) {
  // Cuts off a time after the first blank; without a blank, the whole text is kept. "2024-06-21
  // 16:00" becomes "2024-06-21", then "20240621" on the next line, so both spellings reach the
  // same parser. A parse failure is left to the caller, and buildRow catches it.
  std::string digits = text.substr(0, text.find(' '));
  if (digits.size() == 10 && digits[4] == '-' && digits[7] == '-') digits = digits.substr(0, 4) + digits.substr(5, 2) + digits.substr(8, 2);
  auto d = parseYyyymmdd(digits);
  return date::format("%Y-%m-%d", d);
}

std::string stripBlanks(std::string s) {
  std::erase(s, ' ');
  return s;
}

// The Greek inputs of a row: per-unit delta, gamma, theta, vega, the size factor and the
// underlying price.
struct GreekInputs {
  // The defaults describe a position without known Greeks: zero sensitivities and a zero
  // underlying price give zero in the Greek and dollarValue columns.
  double d = 0, g = 0, th = 0, v = 0, m = 1, U = 0;
};

double roundedGreek(const std::optional<double>& x) {
  // Present and not 0 (NaN passes and stays NaN).
  return x && *x != 0 ? velkit::pyRound(*x, 4) : 0.0;
}

}  // namespace

struct IOpPositions : IOp {
  static constexpr const char* doc = R"(Display a datatable of all positions with P&L and Greeks.

Usage:
    positions [symbol...]

Arguments:
    * symbol: Filter to specific symbols (optional). Multiple symbols allowed.

Returns:
    Position data displayed in table format.

Examples:
    # Show all positions
    positions

    # Show specific symbols
    positions AAPL MSFT)";

  std::set<std::string> symbols;

  std::vector<DArg> argmap() override { return {velkit::arg("*symbols", symbols, symbolWords)}; }

  asio::awaitable<Value> run() override {
    // The tuples in "shown" point into this vector, so it has to stay alive and unchanged until
    // the rows are built.
    const std::vector<PortfolioItem> items = ib->portfolio();
    // (secType, symbol, contract) of every item, filtered or not.
    std::vector<std::tuple<std::string, std::string, Contract>> backQuickRef;
    std::vector<Record> rows;
    // Taken once before the first suspension, so that all closing estimates in this run are based
    // on the same orders.
    const auto open = state->orders().openOrders();

    // The wanted items with their qualified contracts and price decimals.
    std::vector<std::tuple<const PortfolioItem*, Contract, int>> shown;
    for (const auto& item : items) {
      const Contract& c = item.contract;
      // Recorded before the filter, because the closing estimate in printSpreads is made from all
      // options of a symbol, even if the filter words picked only some of them.
      backQuickRef.emplace_back(c.secType, c.symbol, c);
      std::vector<Contract> one{c};
      auto answers = co_await state->contracts().qualify(std::move(one));
      // Falls back to the broker's own contract when qualification yields nothing, so a position
      // is not dropped for that reason.
      Contract q = !answers.empty() && answers.front() ? *answers.front() : c;
      const int digits = state->contracts().decimals(q);

      // A word matches any of these names in full. The form without blanks lets an option be given
      // as one word, "AAPL240621C00190000", although its local symbol is padded with blanks.
      std::set<std::string> checkSymbols = {c.symbol, c.localSymbol, stripBlanks(c.localSymbol), c.tradingClass};
      bool wanted = symbols.empty();
      for (const auto& s : symbols) wanted = wanted || checkSymbols.count(s);
      if (wanted) shown.emplace_back(&item, std::move(q), digits);
    }
    // Has to precede buildRow, which reads the quote entries through greekInputs.
    addOptionQuotes(shown);
    for (const auto& [item, q, digits] : shown) rows.push_back(buildRow(*item, q, digits, open));

    Table table = Table::fromRecords(rows, kPositionColumns);
    table.sortBy({{"date"}, {"sym"}, {"PC"}, {"strike"}});
    // Numbers the rows from 0 again, so the labels follow the sorted order and not the order in
    // which the items arrived.
    velkit::Column labels;
    for (std::size_t i = 0; i < table.rowCount(); ++i) labels.emplace_back(static_cast<std::int64_t>(i));
    table.setLabels(std::move(labels));

    // Works on a copy: totalFrame takes its table by value and turns numbers into texts, while
    // printSpreads below still needs the numeric rows.
    auto allPositions = portfolio::totalFrame(table, false);
    if (!allPositions) {
      spdlog::info("No current positions found!");
      co_return nullptr;
    }
    std::string title = "All Positions";
    if (!symbols.empty()) {
      title += " for " + filterWordsText(symbols, ", ");
    }
    velkit::printFrame(*allPositions, title);

    printSpreads(table, backQuickRef, open);
    co_return portfolio::frameRecords(*allPositions);
  }

 private:
  // Builds one row from the broker's item. The qualified contract q serves only for the quote
  // lookup and, through digits, for rounding; the cells describe the item's own contract. Keys
  // whose value is unknown are not added, which leaves their cells missing.
  Record buildRow(const PortfolioItem& item, const Contract& q, int digits, const OrderServices::OpenOrders& open) {
    const Contract& c = item.contract;
    const double P = item.position, A = item.averageCost, M = item.marketPrice;
    Record row = {{"conId", Cell(static_cast<std::int64_t>(c.conId))}, {"type", c.secType}, {"sym", c.symbol}};
    auto set = [&row](const std::string& k, Cell v) { row.emplace_back(k, std::move(v)); };

    if (hasExpiry(c)) {
      try {
        set("date", positionExpiryText(c.lastTradeDateOrContractMonth));
      } catch (const std::exception&) {
        // The row is kept without a date, and printSpreads then passes over it.
        spdlog::error("Row didn't have a good date? {}", portfolio::itemValue(item).dump());
      }
      set("strike", c.strike);
      set("PC", c.right);
    }
    set("exch", c.primaryExchange.substr(0, 3));
    set("position", P);
    // One decimal more than the contract's prices have, so a contract with two decimals shows
    // three.
    double marketPrice = velkit::pyRound(M, digits + 1);

    const double multiplier = c.multiplierValue();
    const bool isLong = P > 0;
    closingCells(row, state->orders().orderPriceForContract(c, P, open), A, P, multiplier, isLong);
    set("marketValue", item.marketValue);
    set("totalCost", A * P);
    set("unrealizedPNLPer", P != 0 ? item.unrealizedPNL / std::fabs(P) : NAN);
    set("unrealizedPNL", item.unrealizedPNL);
    // Missing on the run that starts the subscription; see dailyPnl.
    if (auto daily = dailyPnl(c)) set("dailyPNL", *daily);

    std::optional<double> averageCost, pct;
    // Percentage change from average cost, NaN for a zero cost. The caller has to pass a value on
    // the same scale as A.
    auto gain = [&](double now) { return A != 0 ? (now - A) / A * 100 : NAN; };
    if (c.secType == "FUT") {
      // For futures and options the average cost includes the multiplier. With A = 250, multiplier
      // 100 and M = 3.00, the cell shows 2.5 and the gain is (300 - 250) / 250 = 20%.
      averageCost = velkit::pyRound(A / multiplier, digits + 1);
      pct = gain(M * multiplier);
    } else if (c.secType == "BAG") {
      // A combination gets neither an average cost nor a percentage, so both optionals stay empty
      // and their cells missing.
      spdlog::info("available: {}", portfolio::itemValue(item).dump());
    } else if (isOptionType(c.secType)) {
      pct = gain(M * multiplier);
      averageCost = velkit::pyRound(A / multiplier, digits + 1);
    } else {
      pct = gain(M);
      averageCost = velkit::pyRound(A, digits + 1);
    }
    // Short positions show negative prices, so that the sums of a spread net out: a leg bought at
    // 2.50 and one sold at 1.00 add up to 1.50. The percentage changes sign too, since a falling
    // price is a gain here.
    if (P < 0) {
      marketPrice = -marketPrice;
      if (averageCost) averageCost = -*averageCost;
      if (pct) pct = -*pct;
    }
    set("marketPrice", marketPrice);
    if (averageCost) set("averageCost", *averageCost);
    if (pct) set("%", *pct);

    GreekInputs gi = greekInputs(item, q);
    // Position delta: 0.45 per unit, position -2 and multiplier 100 give -90. With the underlying
    // at 190, dollarValue is -90 x 190 = -17100.
    const double delta = velkit::pyRound(gi.d * P * gi.m, 4);
    set("delta", delta);
    set("gamma", velkit::pyRound(gi.g * P * gi.m, 4));
    set("theta", velkit::pyRound(gi.th * P * gi.m, 4));
    set("vega", velkit::pyRound(gi.v * P * gi.m, 4));
    set("dollarValue", velkit::pyRound(delta * gi.U, 2));
    return row;
  }

  // "closeOrder", "closeOrderValue" and "closeOrderProfit" from the closing estimate: one
  // price, or (size, price) pairs. A single price for a short position counts as the pair
  // (|position|, price). No estimate leaves the three cells empty.
  static void closingCells(Record& row, const Value& close, double A, double P, double multiplier, bool isLong) {
    // Pairs of (size, price), with the size positive for the single price of a short position.
    std::vector<std::pair<double, double>> pairs;
    std::string side;
    if (close.is_array()) {
      for (const auto& e : close) {
        side += (side.empty() ? "" : " ") + velkit::pyTupleRepr({e.at(0), e.at(1)});
        pairs.emplace_back(e.at(0).get<double>(), e.at(1).get<double>());
      }
    } else if (close.is_number()) {
      const double price = close.get<double>();
      row.emplace_back("closeOrder", price);
      if (isLong) {
        row.emplace_back("closeOrderValue", portfolio::money(price * P * multiplier));
        // Negative prices count as proceeds on the long side. Price -3.00, P = 2, multiplier 100
        // and A = 250 give a value of -600 and a profit of -(-600 + 500) = 100.
        row.emplace_back("closeOrderProfit", portfolio::money(-(price * P * multiplier + A * P)));
        return;
      }
      // "closeOrder" is already set at this point; the check for an array further down keeps it
      // from being added a second time.
      pairs.emplace_back(std::fabs(P), price);
    } else {
      return;
    }
    std::string values, profits;
    for (const auto& [size, price] : pairs) {
      const double value = size * price * multiplier;
      // For a short position the cost basis is what was taken in: size 2, A = 250, price 1.00 and
      // multiplier 100 give 500 - 200 = 300.
      const double profit = isLong ? -(value + A * size) : size * A - value;
      // Several closing orders give several amounts in one cell, separated by blanks and in the
      // same order as the pairs in "closeOrder".
      values += (values.empty() ? "" : " ") + portfolio::money(value);
      profits += (profits.empty() ? "" : " ") + portfolio::money(profit);
    }
    if (close.is_array()) row.emplace_back("closeOrder", side);
    row.emplace_back("closeOrderValue", values);
    row.emplace_back("closeOrderProfit", profits);
  }

  // The position's daily P&L: the subscription's value, -1 while it has none, nothing (with a
  // new subscription) when the position has no subscription yet.
  std::optional<double> dailyPnl(const Contract& c) {
    auto it = state->session().pnlSingle.find(c.conId);
    // An entry holding a null pointer counts as no subscription and is replaced below.
    if (it != state->session().pnlSingle.end() && it->second)
      return isset(it->second->dailyPnL) ? *it->second->dailyPnL : -1.0;
    spdlog::warn("Subscribing to live PNL updates for: {}", c.localSymbol.empty() ? c.symbol : c.localSymbol);
    // Stored under the contract id so the next run finds it and does not subscribe again.
    state->session().pnlSingle[c.conId] = ib->reqPnLSingle(state->session().accountId(), "", c.conId);
    return std::nullopt;
  }

  // The options shown take their greeks from live quotes: those not in the view yet are added
  // as one change, so the view is saved once per command, not once per position.
  void addOptionQuotes(const std::vector<std::tuple<const PortfolioItem*, Contract, int>>& shown) {
    std::vector<Contract> missing;
    for (const auto& row : shown) {
      const Contract& q = std::get<1>(row);
      if (isOptionType(std::get<0>(row)->contract.secType) &&
          !state->quotes().quoteExists(state->contracts().lookupKey(q)))
        missing.push_back(q);
    }
    if (!missing.empty()) state->quotes().addQuotesFromContracts(missing);
  }

  GreekInputs greekInputs(const PortfolioItem& item, const Contract& q) {
    const Contract& c = item.contract;
    GreekInputs gi;
    if (isOptionType(c.secType)) {
      // The key has to come from the same qualified contract that addOptionQuotes used, or the
      // entry is not found.
      const auto* rec = state->quotes().quoteState.find(state->contracts().lookupKey(q));  // added by addOptionQuotes
      std::optional<Greeks> greeks;
      // The entry, its ticker and the model Greeks can each be absent. In that case the
      // sensitivities stay 0, and the row shows a delta of 0.
      if (rec && *rec && (*rec)->ticker) greeks = (*rec)->ticker->modelGreeks;
      if (greeks) {
        gi.d = roundedGreek(greeks->delta);
        gi.g = roundedGreek(greeks->gamma);
        gi.th = roundedGreek(greeks->theta);
        gi.v = roundedGreek(greeks->vega);
      }
      gi.m = c.multiplierValue();
      gi.U = greeks && greeks->undPrice && *greeks->undPrice != 0 ? *greeks->undPrice : item.marketPrice;
    } else if (c.secType == "STK") {
      // A share moves one for one with itself, so its delta is the position size times the
      // multiplier. Other types that are not options keep zero Greeks.
      gi.d = 1.0;
      gi.m = c.multiplierValue();
      gi.U = item.marketPrice;
    } else {
      gi.m = c.multiplierValue();
    }
    return gi;
  }

  // Two or more option rows of one symbol and expiry are a potential spread: each is printed
  // with its own totals and the core's closing estimate for it is logged.
  void printSpreads(const Table& table,
                    const std::vector<std::tuple<std::string, std::string, Contract>>& backQuickRef,
                    const OrderServices::OpenOrders& open) {
    // Null when the cell does not hold text, which is how rows without an expiry are recognised
    // below.
    auto text = [&](std::size_t r, const char* col) -> const std::string* {
      return table[col].getIf<std::string>(r);
    };
    std::map<std::tuple<std::string, std::string, std::string>, int> symbolCounts;
    // Row positions in the table, not labels, grouped by symbol and expiry. Rows are added in
    // table order, so each group stays sorted by right and strike.
    std::map<std::pair<std::string, std::string>, std::vector<std::size_t>> optionRows;
    for (std::size_t r = 0; r < table.rowCount(); ++r) {
      const auto *type = text(r, "type"), *sym = text(r, "sym"), *date = text(r, "date");
      if (!type || !sym || !date) continue;
      ++symbolCounts[{*type, *sym, *date}];
      if (isOptionType(*type)) optionRows[{*sym, *date}].push_back(r);
    }
    std::set<std::pair<std::string, std::string>> spreadSyms;
    // Two AAPL options expiring 2024-06-21 and one expiring 2024-07-19 make only the June pair a
    // potential spread.
    for (const auto& [key, count] : symbolCounts)
      if (isOptionType(std::get<0>(key)) && count > 1) spreadSyms.emplace(std::get<1>(key), std::get<2>(key));
    if (spreadSyms.empty()) return;

    std::map<std::string, std::vector<Contract>> optionsBySymbol;
    for (const auto& [type, sym, contract] : backQuickRef)
      if (isOptionType(type)) optionsBySymbol[sym].push_back(contract);
    // The closing estimate of a symbol's options, read once for all its expiries.
    std::map<std::string, OrderServices::SpreadClosing> closings;

    for (const auto& key : spreadSyms) {
      const auto& [sym, date] = key;
      auto spread = portfolio::totalFrame(table.take(optionRows[key]), true);
      if (!spread) continue;
      velkit::printFrame(*spread, "[" + sym + "] Potential Spread Identified");
      double quantity = 0;
      // The last row is the "Total" that totalFrame appended, so the legs are the rows before it.
      const std::size_t total = spread->rowCount() - 1;
      const velkit::Column& position = (*spread)["position"];
      // A total of "0" means the long and short legs cancel, as with 2 and -2. The first leg's
      // signed position then serves as the spread's size; in other cases quantity stays 0.
      if (const auto* t = position.getIf<std::string>(total); t && *t == "0")
        if (const auto* first = position.getIf<std::string>(0)) {
          std::string plain = *first;
          // The position cells are texts by now, and the grouping commas have to go before the
          // number is read: "1,000" becomes 1000.
          std::erase(plain, ',');
          quantity = velkit::pyFloat(plain);
        }
      auto closing = closings.find(sym);
      if (closing == closings.end())
        closing = closings.emplace(sym, state->orders().spreadClosing(optionsBySymbol[sym], open)).first;
      // The estimate is shared by all expiries of the symbol, while the quantity belongs to this
      // one.
      Value closeit = closing->second.per(quantity);
      spdlog::info("Potential Closing Side: {}", velkit::pyStr(closeit));
    }
  }
};

}  // namespace quorvane

QUORVANE_COMMAND(portfolio, positions, IOpPositions, "positions", "ls")
