#pragma once
// The money flow example both moneytide test files check: its note, and the one half-hour
// bucket its four bars (high, low, close, volume: 12/9/12/10, 11/8/8/20, 10/10/10/5,
// 12/9/12/30 from 09:30 New York time on 2024-01-05) fall in.
#include <string>

#include "velkit/value.hpp"

namespace qtest {

inline const std::string kFlowNote =
    "Flow direction per bar: close > typical_price → inflow (buyer pressure). Based on OHLCV, not tick-level order flow.";

inline velkit::Value fourBarBucket() {
  return velkit::Value::array({{{"time", "2024-01-05 09:30:00-05:00"},
                                {"inflow", 440.0},
                                {"outflow", 230.0},
                                {"inflow_bars", 2},
                                {"outflow_bars", 2},
                                {"total_bars", 4},
                                {"total_volume", 65},
                                {"avg_close", 10.5},
                                {"high", 12.0},
                                {"low", 8.0},
                                {"net_flow", 210.0},
                                {"dominant", "inflow"}}});
}

}  // namespace qtest
