#pragma once
// Tables and texts shared by the portfolio views.
#include <optional>
#include <string>

#include "quorvane/core/broker.hpp"
#include "velkit/table/table.hpp"
#include "velkit/value.hpp"

namespace quorvane::portfolio {

using velkit::Value;

// Fixed point, two decimals, thousands grouped: 1234.5 -> "1,234.50", -0.004 -> "-0.00".
std::string money(double v);

// What a printing view answers: its table's rows as records (column -> cell, labels left
// out), in table order; nothing when the table has no row.
Value frameRecords(const velkit::Table& table);

// Totals and display texts of a positions table. Appends a "Total" row of column sums (with
// `costPrice`, also of "averageCost", "marketPrice" and "position"), sets the Total "%" to
// the gain on the mean of value and cost, adds the weight column "w%", and turns the id,
// price, money and position columns into texts. Nothing for a table without rows or columns.
std::optional<velkit::Table> totalFrame(velkit::Table df, bool costPrice = false);

// The trading day of a fill time: trading days run from 18:00 US/Eastern to 18:00 and bear
// the date on which they end. A zoned time is read in US/Eastern, a naive one as it is.
// Answers the day at 00:00 without zone.
velkit::Timestamp assign_trading_day(const velkit::Timestamp& t);

// Renderings of broker records for the log.
Value itemValue(const PortfolioItem& item);
Value orderValue(const Order& o);
Value tradeValue(const Trade& t);

}  // namespace quorvane::portfolio
