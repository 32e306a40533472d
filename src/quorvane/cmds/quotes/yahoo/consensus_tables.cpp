// The consensus table readers and the rating and revision directions.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <type_traits>

#include "quorvane/cmds/quotes/consensus.hpp"
#include "quorvane/cmds/quotes/whole_number.hpp"
#include "velkit/dispatch.hpp"
#include "velkit/errors.hpp"
#include "velkit/pyfmt/pyfmt.hpp"

namespace quorvane::consensus {

namespace {

using velkit::Cell;

// A cell of a kind that has no numeric reading at all (nothing, a date).
struct NoNumber : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A column or row that a reader looked for and did not find.
struct NotFound : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A cell as a real: reals as they are, whole numbers and bools as their value, texts parsed
// (a text that is no finite decimal number throws ValueError); other kinds throw NoNumber.
double realOf(const Cell& cell) {
  return std::visit(
      [&](const auto& x) -> double {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, double>) {
          return x;
        } else if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, std::int64_t>) {
          return static_cast<double>(x);
        } else if constexpr (std::is_same_v<T, std::string>) {
          double v = velkit::pyFloat(x);
          if (!std::isfinite(v)) throw velkit::ValueError("could not convert string to float: '" + x + "'");
          return v;
        } else {
          throw NoNumber("no number in '" + velkit::cellText(cell) + "'");
        }
      },
      cell);
}

// A cell as a whole number: reals truncated toward zero (NaN and infinities throw ValueError),
// texts read as whole numbers (others throw ValueError); nothing and dates throw NoNumber.
std::int64_t wholeOf(const Cell& cell) {
  if (auto n = wholeOfCell(cell)) return *n;
  throw NoNumber("no whole number in '" + velkit::cellText(cell) + "'");
}

bool isNaN(const Cell& cell) {
  const auto* x = std::get_if<double>(&cell);
  return x && std::isnan(*x);
}

// Label text -> lower-cased column -> converted cell, missing cells left out. A cell with no
// numeric reading is kept as it is, or left out when `keepUnreadable` is false.
Value periodRows(const Table& df, bool keepUnreadable) {
  Value out = Value::object();
  const auto& columns = df.columns();
  for (std::size_t r = 0; r < df.rowCount(); ++r) {
    Value row = Value::object();
    for (const auto& column : columns) {
      const Cell& cell = df.at(r, column);
      if (velkit::isMissing(cell)) continue;
      std::string key = velkit::lower(column);
      try {
        row[key] = realOf(cell);
      } catch (const velkit::ValueError&) {
        if (keepUnreadable) row[key] = velkit::cellToValue(cell);
      } catch (const NoNumber&) {
        if (keepUnreadable) row[key] = velkit::cellToValue(cell);
      }
    }
    if (!row.empty()) out[velkit::cellText(df.label(r))] = std::move(row);
  }
  return out;
}

// The row's cell in `column`, nothing when the table has no such column.
Cell cellOr(const Table& df, std::size_t row, const std::string& column) {
  return df.has(column) ? df.at(row, column) : Cell{};
}

// A NaN real as null, anything else as a real (nothing throws NoNumber).
Value realOrNull(const Cell& cell) { return isNaN(cell) ? Value() : Value(realOf(cell)); }

// The first column whose lower-cased name passes `match`.
std::string firstColumn(const Table& df, const std::function<bool(const std::string&)>& match) {
  for (const auto& c : df.columns())
    if (match(velkit::lower(c))) return c;
  throw NotFound("no such column");
}

// A net score: a real, or the whole number 0 when no grade was counted.
struct Score {
  double value = 0;
  bool whole = true;
  Value rounded() const { return whole ? Value(static_cast<std::int64_t>(value)) : Value(velkit::pyRound(value, 3)); }
};

// Analysts' net score of one row: (buys - sells) / (buys + sells), holds left out.
Score netScore(const Table& df, std::size_t row, const std::optional<std::string>& strongBuy,
               const std::optional<std::string>& buy, const std::optional<std::string>& sell,
               const std::optional<std::string>& strongSell) {
  auto count = [&](const std::optional<std::string>& column) -> std::int64_t {
    return column ? wholeOf(df.at(row, *column)) : 0;
  };
  std::int64_t sb = count(strongBuy), b = count(buy), s = count(sell), ss = count(strongSell);
  std::int64_t total = sb + b + s + ss;
  if (total == 0) return {};
  return {static_cast<double>((sb + b) - (s + ss)) / static_cast<double>(total), false};
}

// -1, 0 or +1 for a direction word.
int sense(const Value& word) {
  if (word == "upgrading" || word == "upward") return 1;
  if (word == "downgrading" || word == "downward") return -1;
  return 0;
}

// A map or null, else std::invalid_argument naming the argument.
void requireMapOrNull(const Value& v, const char* name) {
  if (!v.is_null() && !v.is_object())
    throw std::invalid_argument(std::string(name) + " must be a map or null, not " + v.type_name());
}

bool filled(const Value& v) { return v.is_object() && !v.empty(); }

}  // namespace

Value _parse_estimate_df(const Table& df) { return periodRows(df, true); }

Value _parse_eps_trend(const Table& df) { return periodRows(df, false); }

Value _parse_earnings_dates(const Table& df) {
  Value out = Value::array();
  for (std::size_t r = 0; r < df.rowCount(); ++r) {
    Cell reported = cellOr(df, r, "Reported EPS");
    if (velkit::isMissing(reported)) continue;
    std::string date = velkit::cellText(df.label(r));
    date = date.substr(0, date.find(' '));
    Value record = Value::object();
    record["date"] = date;
    record["estimate_eps"] = realOrNull(cellOr(df, r, "EPS Estimate"));
    record["reported_eps"] = realOf(reported);
    record["surprise_pct"] = realOrNull(cellOr(df, r, "Surprise(%)"));
    out.push_back(std::move(record));
  }
  return out;
}

Value _parse_ratings(const Table& df) {
  try {
    auto contains = [](const char* part) { return [part](const std::string& n) { return n.find(part) != std::string::npos; }; };
    auto equals = [](const char* word) { return [word](const std::string& n) { return n == word; }; };
    std::string strongBuyColumn = firstColumn(df, contains("strongbuy"));
    if (df.rowCount() == 0) throw NotFound("no rows");
    auto firstRow = [&](const std::string& column) { return wholeOf(df.at(0, column)); };
    std::int64_t strongBuy = firstRow(strongBuyColumn);
    std::int64_t buy = firstRow(firstColumn(df, equals("buy")));
    std::int64_t hold = firstRow(firstColumn(df, equals("hold")));
    std::int64_t sell = firstRow(firstColumn(df, equals("sell")));
    std::int64_t strongSell = firstRow(firstColumn(df, contains("strongsell")));
    std::int64_t total = strongBuy + buy + hold + sell + strongSell;
    if (total == 0) return nullptr;
    return Value{{"total_analysts", total}, {"strong_buy", strongBuy}, {"buy", buy},
                 {"hold", hold},            {"sell", sell},            {"strong_sell", strongSell}};
  } catch (const NotFound&) {
    return nullptr;
  } catch (const NoNumber&) {
    return nullptr;
  }
}

Value _compute_rating_direction(const Table& df) {
  try {
    if (df.rowCount() < 2) return nullptr;
    std::map<std::string, std::string> byLowerName;
    for (const auto& c : df.columns()) byLowerName[velkit::lower(c)] = c;
    auto column = [&](const char* key) -> std::optional<std::string> {
      auto it = byLowerName.find(key);
      return it == byLowerName.end() ? std::nullopt : std::optional(it->second);
    };
    auto strongBuy = column("strongbuy");
    if (!strongBuy) return nullptr;
    auto buy = column("buy"), sell = column("sell"), strongSell = column("strongsell");
    Score current = netScore(df, 0, strongBuy, buy, sell, strongSell);
    Score prior = netScore(df, std::min<std::size_t>(3, df.rowCount() - 1), strongBuy, buy, sell, strongSell);
    Score change{current.value - prior.value, current.whole && prior.whole};
    const char* direction = change.value > 0.03 ? "upgrading" : change.value < -0.03 ? "downgrading" : "stable";
    return Value{{"direction", direction},
                 {"net_score_current", current.rounded()},
                 {"net_score_prior", prior.rounded()},
                 {"change", change.rounded()}};
  } catch (const std::exception&) {
    velkit::rethrowIfCancelled(std::current_exception());
    return nullptr;
  }
}

Value _compute_revision_direction(const Value& eps_trend, const Value& rating_dir) {
  requireMapOrNull(eps_trend, "eps_trend");
  requireMapOrNull(rating_dir, "rating_dir");
  std::optional<double> change30, change90;
  if (filled(eps_trend)) {
    auto entry = [&](const char* period) { return eps_trend.contains(period) ? eps_trend[period] : Value(); };
    Value row = entry("0q");
    if (row.is_null() || (row.is_structured() && row.empty())) row = entry("0y");
    if (filled(row)) {
      auto figure = [&](const char* key) -> std::optional<double> {
        if (!row.contains(key) || row[key].is_null()) return std::nullopt;
        if (!row[key].is_number()) throw std::invalid_argument(std::string("eps_trend value ") + key + " is not a number");
        return row[key].get<double>();
      };
      auto current = figure("current"), ago30 = figure("30daysago"), ago90 = figure("90daysago");
      // Percent change against the earlier estimate's size, so the sign follows the move.
      auto changeFrom = [&](const std::optional<double>& earlier) -> std::optional<double> {
        if (!current || !earlier || *current == 0 || *earlier == 0) return std::nullopt;
        return velkit::pyRound((*current - *earlier) / std::fabs(*earlier) * 100, 2);
      };
      change30 = changeFrom(ago30);
      change90 = changeFrom(ago90);
    }
  }
  const char* eps = "stable";
  if (change90 && *change90 > 3) eps = "upward";
  else if (change90 && *change90 < -3) eps = "downward";
  Value rating = filled(rating_dir) && rating_dir.contains("direction") ? rating_dir["direction"] : Value("stable");

  int r = sense(rating), e = sense(eps);
  const char* overall = r * e < 0 ? "mixed" : r + e > 0 ? "rising" : r + e < 0 ? "falling" : "flat";
  Value out{{"overall", overall}, {"rating", rating}, {"eps", eps}};
  if (change30) out["eps_30d_change_pct"] = *change30;
  if (change90) out["eps_90d_change_pct"] = *change90;
  return out;
}

}  // namespace quorvane::consensus
