#pragma once
// The order language: one order as text.
#include <optional>
#include <string>

#include "velkit/value.hpp"

namespace quorvane {

using velkit::Value;

// One order written in the order language:
//   <symbol> <quantity | $amount> [kind] [@ price | price] [preview] [key=value ...]
// A negative quantity (or amount) sells. The kind is one of MKT, LMT (LIM), AF, AS, MIDPRICE,
// PRTMKT, REL, MOO, MOC. Settings are kept in `config` as integers, reals or texts.
// A symbol holding blanks (a spread) is written in single or double quotes.
struct OrderRequest {
  std::string symbol;
  std::optional<double> qty;
  std::optional<double> amount;
  std::string algo;
  std::optional<double> limit;
  bool preview = false;
  Value config = Value::object();

  // The setting under `key`, or `deflt` when it is not set.
  Value get(const std::string& key, Value deflt) const;
  bool isBuy() const;
  // The text form for log lines.
  std::string text() const;
};

class RequestLang {
 public:
  // Throws velkit::ValueError for a word the language does not know.
  OrderRequest parse(const std::string& text) const;
};

}  // namespace quorvane
