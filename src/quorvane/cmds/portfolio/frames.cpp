/*
 * Builds the position table with its Total row and weighted percentages, assigns times to trading
 * days, and converts portfolio items, orders and trades to plain values. totalFrame does its
 * arithmetic while the cells are still numbers and formats them afterwards; weights runs in
 * between, because it needs the Total row but cannot come after the formatting. Among the
 * converters, tradeValue embeds the result of orderValue.
 */
#include "quorvane/cmds/portfolio/frames.hpp"

#include <cmath>

#include "quorvane/core/instruments.hpp"
#include "velkit/errors.hpp"
#include "velkit/numeric/numeric.hpp"
#include "velkit/pyfmt/pyfmt.hpp"

namespace quorvane::portfolio {

using velkit::Cell;
using velkit::Column;
using velkit::Table;

// Groups thousands and keeps two decimals: 1234.5 becomes "1,234.50".
std::string money(double v) { return velkit::pyFormat(v, ",.2f"); }

Value frameRecords(const Table& table) {
  // An empty table answers null and not an empty list.
  if (table.rowCount() == 0) return nullptr;
  return table.toRecords();
}

namespace {

const std::vector<std::string> kTotalCols = {"marketValue", "totalCost", "unrealizedPNL", "dailyPNL", "%",
                                             "delta",       "gamma",     "theta",         "vega",     "dollarValue"};
const std::vector<std::string> kPriceCols = {"marketPrice", "averageCost", "strike"};
const std::vector<std::string> kMoneyCols = {"%", "w%", "unrealizedPNLPer", "unrealizedPNL",
                                             "dailyPNL", "totalCost", "marketValue"};

// A present cell as a number: numbers as they are, texts read as a float (ValueError when
// they are none).
double readNumber(const Cell& c) {
  if (auto n = velkit::asNumber(c)) return *n;
  if (auto* s = std::get_if<std::string>(&c)) return velkit::pyFloat(*s);
  throw velkit::ValueError("not a number: '" + velkit::cellText(c) + "'");
}

// Tells whether a cell would stand in the way of converting its whole column: missing cells and
// empty texts do not, a text that pyFloat rejects does.
bool readsAsNumber(const Cell& c) {
  if (velkit::isMissing(c) || velkit::isNumber(c)) return true;
  auto* s = std::get_if<std::string>(&c);
  if (!s) return false;
  if (s->empty()) return true;
  try {
    velkit::pyFloat(*s);
    return true;
  } catch (const velkit::ValueError&) {
    return false;
  }
}

// Each row's "%" weighted by its share of the total cost; the Total row holds their sum.
// Every weight is 0 when the total cost is 0 or missing, or when anything here fails.
Column weights(const Table& df, std::size_t positions) {
  // The Total row directly follows the positions, so their count is also its index.
  const std::size_t total = positions;
  Column w(positions + 1, Cell(0.0));
  try {
    double T = velkit::asNumber(df.at(total, "totalCost")).value_or(NAN);
    // Written as a negated test so that NaN ends here too, since NaN > 0 is false just as 0 > 0
    // is.
    if (!(std::fabs(T) > 0)) return w;
    double sum = 0;
    for (std::size_t r = 0; r < positions; ++r) {
      const Cell& pct = df.at(r, "%");
      // A position without a percentage keeps a missing weight and adds nothing to the sum.
      if (velkit::isMissing(pct)) {
        w.set(r, Cell());
        continue;
      }
      // With costs of 300 and 100 the total is 400, so percentages of 10 and -2 weigh 7.5 and
      // -0.5, and the Total row gets 7.
      double v = readNumber(pct) * std::fabs(readNumber(df.at(r, "totalCost"))) / T;
      w.set(r, v);
      if (!std::isnan(v)) sum += v;
    }
    w.set(total, sum);
  } catch (const std::exception&) {
    // A new column is built because w may already hold some of the weights.
    return Column(positions + 1, Cell(0.0));
  }
  return w;
}

}  // namespace

std::optional<Table> totalFrame(Table df, bool costPrice) {
  if (df.empty()) return std::nullopt;
  // Taken before the Total row is added, so it counts positions alone and later serves as the
  // index of that row.
  const std::size_t positions = df.rowCount();

  std::vector<std::string> totalCols = kTotalCols;
  if (costPrice) totalCols.insert(totalCols.end(), {"averageCost", "marketPrice"});

  velkit::Record totals;
  bool noZeroTotal = true;
  for (const auto& col : totalCols) {
    Cell s = df.sum(col);
    noZeroTotal = noZeroTotal && readNumber(s) != 0;
    totals.emplace_back(col, s);
  }
  // A spread's legs may cancel out: its Total "position" shows "0" then. Not part of the
  // all-non-zero test above, which only looks at the money and Greek sums.
  if (costPrice) totals.emplace_back("position", df.sum("position"));
  df.addRow(Cell(std::string("Total")), totals);

  const double MV = readNumber(df.at(positions, "marketValue"));
  const double TC = readNumber(df.at(positions, "totalCost"));
  // The difference is measured against the mean of value and cost: 110 and 90 give 20 / 100, or 20
  // percent. When one of the sums is 0, the Total row keeps the plain sum of the percentages.
  if (noZeroTotal && MV + TC != 0) df.set(positions, "%", (MV - TC) / ((MV + TC) / 2) * 100);

  df.setColumn("w%", weights(df, positions));

  Column& ids = df["conId"];
  // Writes ids without decimals, 1234.0 as "1234"; zero, missing and infinite ones become empty
  // texts.
  ids.transform([](const Cell& c) {
    auto n = velkit::asNumber(c);
    return n && std::isfinite(*n) && *n != 0 ? Cell(std::to_string(static_cast<long long>(std::trunc(*n))))
                                             : Cell(std::string());
  });

  for (const auto& col : kPriceCols) {
    Column& cells = df[col];
    // Decided for the column as a whole before any cell changes: a single text that is no number
    // leaves all its texts unconverted.
    bool readable = true;
    for (const auto& c : cells) readable = readable && readsAsNumber(c);
    cells.transform([readable](Cell c) {
      auto* s = std::get_if<std::string>(&c);
      if (readable && s && !s->empty()) c = velkit::pyFloat(*s);
      // Looked up again because c may have become a number just above. Texts that remain are
      // formatted as prices, except those containing a blank, which stay as they are; a single
      // word that is no number makes pyFloat throw.
      s = std::get_if<std::string>(&c);
      if (velkit::isMissing(c)) {
        c = std::string();
      } else if (s && !s->empty() && s->find(' ') == std::string::npos) {
        c = velkit::fmtPrice(velkit::pyFloat(*s));
      }
      return c;
    });
  }

  for (const auto& col : kMoneyCols)
    df[col].transform([](const Cell& c) -> Cell { return velkit::isMissing(c) ? std::string() : money(readNumber(c)); });

  // Shows up to ten significant digits without trailing zeros: 100.0 becomes "100" and 1234.5
  // becomes "1,234.5".
  df["position"].transform([](const Cell& c) -> Cell {
    return velkit::isMissing(c) ? std::string() : velkit::pyFormat(readNumber(c), ",.10g");
  });

  return df;
}

velkit::Timestamp assign_trading_day(const velkit::Timestamp& t) {
  // A time without a zone is taken to be Eastern wall time already.
  const velkit::Timestamp eastern = t.hasZone() ? t.to(date::locate_zone("US/Eastern")) : t;
  const auto wall = eastern.wall();
  auto day = date::floor<date::days>(wall);
  // The trading day changes at 18:00 Eastern: 17:59 on a Monday belongs to Monday, 18:00 to
  // Tuesday.
  if (wall - day >= std::chrono::hours(18)) day += date::days(1);
  // Midnight without a zone gives all times of one trading day the same value, which the grouping
  // by day relies on.
  return velkit::Timestamp::naive(date::local_time<velkit::Micros>(day));
}

namespace {

std::string timeText(TimePoint t) {
  auto us = std::chrono::time_point_cast<velkit::Micros>(t);
  return velkit::Timestamp::zoned(date::sys_time<velkit::Micros>(us.time_since_epoch()), date::locate_zone(USE_TZ))
      .text();
}

// An unset price comes out as null, which keeps it distinct from a price of 0.
Value optionalNumber(const std::optional<double>& v) { return v ? Value(*v) : Value(nullptr); }

}  // namespace

Value itemValue(const PortfolioItem& item) {
  return Value{{"contract", toValue(item.contract)},   {"position", item.position},
               {"marketPrice", item.marketPrice},       {"marketValue", item.marketValue},
               {"averageCost", item.averageCost},       {"unrealizedPNL", item.unrealizedPNL},
               {"realizedPNL", item.realizedPNL},       {"account", item.account}};
}

Value orderValue(const Order& o) {
  Value params = Value::array();
  for (const auto& [tag, value] : o.algoParams) params.push_back(Value{{"tag", tag}, {"value", value}});
  return Value{{"orderId", o.orderId},
               {"clientId", o.clientId},
               {"permId", o.permId},
               {"parentId", o.parentId},
               {"action", o.action},
               {"totalQuantity", o.totalQuantity},
               {"orderType", o.orderType},
               {"lmtPrice", optionalNumber(o.lmtPrice)},
               {"auxPrice", optionalNumber(o.auxPrice)},
               {"trailStopPrice", optionalNumber(o.trailStopPrice)},
               {"cashQty", optionalNumber(o.cashQty)},
               {"volatility", optionalNumber(o.volatility)},
               {"tif", o.tif},
               {"outsideRth", o.outsideRth},
               {"algoStrategy", o.algoStrategy},
               {"algoParams", params},
               {"account", o.account},
               {"orderRef", o.orderRef}};
}

Value tradeValue(const Trade& t) {
  // The log is written out entry by entry, while the fills are answered as a count.
  Value log = Value::array();
  for (const auto& e : t.log)
    log.push_back(Value{{"time", timeText(e.time)}, {"status", e.status}, {"message", e.message},
                        {"errorCode", e.errorCode}});
  const auto& s = t.orderStatus;
  return Value{{"contract", toValue(t.contract)},
               {"order", orderValue(t.order)},
               {"orderStatus",
                Value{{"orderId", s.orderId},
                      {"status", s.status},
                      {"filled", s.filled},
                      {"remaining", s.remaining},
                      {"avgFillPrice", s.avgFillPrice},
                      {"clientId", s.clientId}}},
               {"fills", t.fills.size()},
               {"log", log}};
}

}  // namespace quorvane::portfolio
