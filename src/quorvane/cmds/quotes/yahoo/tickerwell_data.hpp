#pragma once
// Company reports of one symbol read from Yahoo Finance, shaped into plain maps and lists.
// Every get_* blocks (run it on the worker pool) and never throws an ordinary failure: it logs
// "Error getting <kind> for <symbol>: <message>" and answers {"error": message}.
#include <memory>
#include <string>
#include <vector>

#include "quorvane/clients/yahoo_ticker.hpp"
#include "velkit/table/table.hpp"
#include "velkit/value.hpp"

namespace quorvane {

// The report kind words, in help order.
extern const std::vector<std::string> REPORT_TYPES;

class TickerwellData {
 public:
  // Makes the ticker handle on `run`; makes no request.
  TickerwellData(clients::ServiceRunPtr run, std::string symbol);

  // The profile map as the client answers it; {} when there is none.
  velkit::Value get_info();
  // "income", "balance", "cashflow", then the three "_quarterly" ones: each statement the
  // service has, as _dataframe_to_dict of it. All six are read before any is converted.
  velkit::Value get_statements();
  // {} without actions, else _filter_zero_actions of them.
  velkit::Value get_actions();
  // "earnings", "revenue", "eps_trend", "growth": each table the service has, column-wise.
  velkit::Value get_estimates();
  // "recommendations", "price_targets", "valuation": each reading the service has.
  velkit::Value get_recommendations();
  // "major_holders", "institutional_holders", "insider_transactions", likewise.
  velkit::Value get_ownership();
  // Flattened news items; [] when there are none.
  velkit::Value get_news();

  // Column label -> (row label text -> cell), both in table order; a missing cell is null. A
  // repeated key keeps its first place and takes the later values.
  static velkit::Value _dataframe_to_dict(const velkit::Table& table);
  // Column name -> (row label text -> cell); cells as JSON (missing ones null), no other change.
  static velkit::Value columnWise(const velkit::Table& table);
  // One {"period", "strongBuy", "buy", "hold", "sell", "strongSell"} per row: a missing column
  // gives null (period) or 0 (counts); a count that is no whole number throws ValueError.
  static velkit::Value _format_recommendations(const velkit::Table& table);
  // One {"category": label text, "value": first cell} per row; a "Count" category's present
  // value becomes an integer (throws ValueError when it cannot).
  static velkit::Value _format_holders(const velkit::Table& table);
  // {"dividends": [{"date", "dividend"}], "splits": [{"date", "stockSplit" (text)}]} from the
  // positive numbers of the "Dividends" and "Stock Splits" columns; a label that is no point
  // in time or an absent column throws.
  static velkit::Value _filter_zero_actions(const velkit::Table& table);
  // {"id", "title", "description", "provider", "published", "link"} per item; throws
  // ValueError for a list that is not a list of maps or an item whose content is no map.
  static velkit::Value _flatten_news(const velkit::Value& news_list);

 private:
  std::string symbol;
  std::unique_ptr<clients::YahooTicker> ticker;
};

}  // namespace quorvane
