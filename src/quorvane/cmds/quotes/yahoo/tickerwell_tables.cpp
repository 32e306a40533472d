// The table conversions behind the company reports.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <type_traits>

#include "quorvane/cmds/quotes/yahoo/tickerwell_data.hpp"
#include "quorvane/cmds/quotes/whole_number.hpp"
#include "velkit/errors.hpp"

namespace quorvane {

namespace {

using velkit::Cell;
using velkit::Table;
using velkit::Value;

// The calendar date of a row label read as a point in time, in the label's own zone.
std::string labelDate(const Cell& label) {
  if (const auto* t = std::get_if<velkit::Timestamp>(&label)) return t->format("%Y-%m-%d");
  if (const auto* d = std::get_if<date::year_month_day>(&label)) return date::format("%Y-%m-%d", *d);
  throw velkit::ValueError("row label is not a point in time: '" + velkit::cellText(label) + "'");
}

// A present number above zero.
bool positive(const Cell& cell) {
  auto x = velkit::asNumber(cell);
  // A true/false cell is refused whatever asNumber makes of it, so true cannot count as an amount.
  return !std::holds_alternative<bool>(cell) && x && !std::isnan(*x) && *x > 0;
}

Value cellOrNull(const Cell& cell) { return velkit::isMissing(cell) ? Value() : velkit::cellToValue(cell); }

}  // namespace

Value TickerwellData::_dataframe_to_dict(const Table& table) {
  // Column labels are texts here (period ends already "YYYY-MM-DD"), so they are used as they are.
  Value out = Value::object();
  for (const auto& name : table.columns()) {
    Value& col = out[name] = Value::object();
    const auto& cells = table[name];
    // Assigning through the label text lets a later row win: two rows labelled "Other" with 5 and
    // then 8 leave {"Other": 8}.
    for (std::size_t r = 0; r < table.rowCount(); ++r) col[velkit::cellText(table.label(r))] = cellOrNull(cells[r]);
  }
  return out;
}

Value TickerwellData::columnWise(const Table& table) {
  Value out = Value::object();
  for (const auto& name : table.columns()) {
    Value& col = out[name] = Value::object();
    const auto& cells = table[name];
    // Unlike _dataframe_to_dict, this makes no isMissing test of its own and leaves missing cells
    // to cellToValue.
    for (std::size_t r = 0; r < table.rowCount(); ++r)
      col[velkit::cellText(table.label(r))] = velkit::cellToValue(cells[r]);
  }
  return out;
}

Value TickerwellData::_format_recommendations(const Table& table) {
  static const char* const kCounts[] = {"strongBuy", "buy", "hold", "sell", "strongSell"};
  Value rows = Value::array();
  for (std::size_t r = 0; r < table.rowCount(); ++r) {
    Value row = Value::object();
    row["period"] = table.has("period") ? velkit::cellToValue(table.at(r, "period")) : Value();
    // Each count is looked up on its own: a row with just "period" and a "buy" of 12 gives buy 12
    // and 0 for the other four.
    for (const char* key : kCounts) row[key] = table.has(key) ? wholeOfCell(table.at(r, key), key) : 0;
    rows.push_back(std::move(row));
  }
  return rows;
}

Value TickerwellData::_format_holders(const Table& table) {
  Value rows = Value::array();
  for (std::size_t r = 0; r < table.rowCount(); ++r) {
    std::string category = velkit::cellText(table.label(r));
    Value value;
    // Without columns the row still appears, with its category and a null value.
    if (table.columnCount() > 0) {
      const Cell& cell = table.at(r, table.columns().front());
      bool isNull = std::holds_alternative<std::monostate>(cell);
      // The match is case-sensitive and may sit anywhere in the label: a cell under
      // "institutionsCount" must convert to a whole number, while one under "country" is passed on
      // unchecked.
      if (!isNull && category.find("Count") != std::string::npos) value = wholeOfCell(cell, category);
      else value = velkit::cellToValue(cell);
    }
    rows.push_back(Value{{"category", category}, {"value", std::move(value)}});
  }
  return rows;
}

Value TickerwellData::_filter_zero_actions(const Table& table) {
  Value dividends = Value::array(), splits = Value::array();
  for (std::size_t r = 0; r < table.rowCount(); ++r) {
    // The label is read before either amount, so a bad label fails the whole table even on a row
    // where both amounts are zero.
    std::string day = labelDate(table.label(r));
    const Cell& dividend = table.at(r, "Dividends");
    // The two amounts are tested apart: a row with dividend 0.24 and split 0 adds to dividends
    // alone, and one with both above zero adds its day to both lists.
    if (positive(dividend)) dividends.push_back(Value{{"date", day}, {"dividend", *velkit::asNumber(dividend)}});
    const Cell& split = table.at(r, "Stock Splits");
    if (positive(split)) splits.push_back(Value{{"date", day}, {"stockSplit", velkit::cellText(split)}});
  }
  return Value{{"dividends", std::move(dividends)}, {"splits", std::move(splits)}};
}

namespace {

// Not null, false, zero, nor an empty text, list or map.
bool present(const Value& v) {
  if (v.is_null()) return false;
  if (v.is_boolean()) return v.get<bool>();
  // Read as a double so that whole and fractional numbers share one test: 0 and 0.0 are absent, -1
  // is present.
  if (v.is_number()) return v.get<double>() != 0.0;
  if (v.is_string()) return !v.get_ref<const std::string&>().empty();
  if (v.is_array() || v.is_object()) return !v.empty();
  return true;
}

// A map's `key` member, a present other value's text form, else null.
Value memberOrText(const Value& v, const char* key) {
  if (v.is_object()) return v.value(key, Value());
  if (!present(v)) return Value();
  // A text is returned as it is because dump would put quotes around it; a number 7 becomes the
  // text "7".
  return v.is_string() ? v : Value(v.dump());
}

}  // namespace

Value TickerwellData::_flatten_news(const Value& news_list) {
  if (!news_list.is_array()) throw velkit::ValueError(std::string("expected a list of news, got ") + news_list.type_name());
  Value out = Value::array();
  for (const auto& item : news_list) {
    if (!item.is_object()) throw velkit::ValueError(std::string("news item is not a map: ") + item.type_name());
    // An item without "content" is read as an empty map and still gives a row: its own id, an
    // empty description and null for the rest.
    Value content = item.value("content", Value::object());
    if (!content.is_object()) throw velkit::ValueError(std::string("news content is not a map: ") + content.type_name());
    Value summary = content.value("summary", Value());
    out.push_back(Value{
        {"id", item.value("id", Value())},
        {"title", content.value("title", Value())},
        {"description", present(summary) ? summary : content.value("description", Value(""))},
        {"provider", memberOrText(content.value("provider", Value()), "displayName")},
        {"published", content.value("pubDate", Value())},
        {"link", memberOrText(content.value("clickThroughUrl", Value()), "url")},
    });
  }
  return out;
}

}  // namespace quorvane
