// The order language.
#include <gtest/gtest.h>

#include "quorvane/core/request_lang.hpp"
#include "velkit/errors.hpp"

namespace {

using namespace quorvane;

// A `$` fills `amount` and leaves `qty` empty, and a minus sign carries into either: `MSFT -$500
// lim` gives amount -500. Symbols, algo words and config keys are read without regard to case.
TEST(RequestLang, ReadsOrders) {
  struct Case {
    const char* text;
    const char* symbol;
    // Empty means the text gave no such value, which differs from zero.
    std::optional<double> qty, amount, limit;
    const char* algo;
    bool preview;
    Value config;
  } cases[] = {
      {"AAPL 100 MKT", "AAPL", 100.0, {}, {}, "MKT", false, Value::object()},
      {"aapl -100 lmt @ 150.00", "AAPL", -100.0, {}, 150.0, "LMT", false, Value::object()},
      {"AAPL 100 @150.5 preview", "AAPL", 100.0, {}, 150.5, "", true, Value::object()},
      {"AAPL 100 149.5", "AAPL", 100.0, {}, 149.5, "", false, Value::object()},
      {"MSFT $5,000 AF", "MSFT", {}, 5000.0, {}, "AF", false, Value::object()},
      {"MSFT -$500 lim", "MSFT", {}, -500.0, {}, "LMT", false, Value::object()},
      {"SPY 50 MID", "SPY", 50.0, {}, {}, "MIDPRICE", false, Value::object()},
      {"SPY 50 midprice", "SPY", 50.0, {}, {}, "MIDPRICE", false, Value::object()},
      {"AAPL 10 ticklow=0.10 TickHigh=1 rungs=3 note=x", "AAPL", 10.0, {}, {}, "", false,
       Value{{"ticklow", 0.1}, {"tickhigh", 1}, {"rungs", 3}, {"note", "x"}}},
      {"'BUY 1 A SELL 1 B' 2 LMT @ 1.25", "BUY 1 A SELL 1 B", 2.0, {}, 1.25, "LMT", false, Value::object()},
      {"", "", {}, {}, {}, "", false, Value::object()},
      {"AAPL", "AAPL", {}, {}, {}, "", false, Value::object()},
  };
  // One parser reads every row and the calls below, so nothing from one text may carry over into
  // the next.
  RequestLang lang;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    OrderRequest r = lang.parse(c.text);
    EXPECT_EQ(r.symbol, c.symbol);
    EXPECT_EQ(r.qty, c.qty);
    EXPECT_EQ(r.amount, c.amount);
    EXPECT_EQ(r.limit, c.limit);
    EXPECT_EQ(r.algo, c.algo);
    EXPECT_EQ(r.preview, c.preview);
    EXPECT_EQ(r.config, c.config);
  }
  // With no `ticklow` in the text, `get` answers the fallback it was handed.
  EXPECT_EQ(lang.parse("AAPL 10").get("ticklow", 0.25), Value(0.25));
  // In the last text 1 already takes the limit's place, as 149.5 does in the table, so 2 has
  // nowhere to go.
  for (const char* bad : {"AAPL 100 FOO", "AAPL 100 @", "AAPL 100 @ x", "'AAPL 100", "AAPL 100 1 2"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(lang.parse(bad), velkit::ValueError);
  }
}

}  // namespace
