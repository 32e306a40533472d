/*
 * Holds the tick table of the futures roots and turns one entry into a keyed value for answers.
 */
#include "quorvane/core/futsexchanges.hpp"

namespace quorvane {

velkit::Value FutTickDetail::toValue() const {
  velkit::Value v = velkit::Value::object();
  v["name"] = name;
  v["tick"] = tick;
  v["tickValue"] = tickValue;
  v["multiplier"] = multiplier;
  return v;
}

// In each row tickValue equals tick times multiplier, so the three numbers must be changed
// together: ES has 0.25 * 50 = 12.5. The keys are the same roots as in FUTS_EXCHANGE, and a new
// root belongs in both.
const std::map<std::string, FutTickDetail> FUTS_TICK_DETAIL = {
    {"ES", {"E-mini S&P 500", 0.25, 12.5, 50}},
    {"MES", {"Micro E-mini S&P 500", 0.25, 1.25, 5}},
    {"NQ", {"E-mini Nasdaq-100", 0.25, 5, 20}},
    {"MNQ", {"Micro E-mini Nasdaq-100", 0.25, 0.5, 2}},
    {"RTY", {"E-mini Russell 2000", 0.1, 5, 50}},
    {"M2K", {"Micro E-mini Russell 2000", 0.1, 0.5, 5}},
    {"YM", {"E-mini Dow", 1, 5, 5}},
    {"MYM", {"Micro E-mini Dow", 1, 0.5, 0.5}},
    {"CL", {"Crude Oil", 0.01, 10, 1000}},
    {"MCL", {"Micro Crude Oil", 0.01, 1, 100}},
    {"NG", {"Natural Gas", 0.001, 10, 10000}},
    {"GC", {"Gold", 0.1, 10, 100}},
    {"MGC", {"Micro Gold", 0.1, 1, 10}},
    {"SI", {"Silver", 0.005, 25, 5000}},
    {"ZB", {"U.S. Treasury Bond", 0.03125, 31.25, 1000}},
    {"ZN", {"10-Year T-Note", 0.015625, 15.625, 1000}},
};

}  // namespace quorvane
