#pragma once
// Contract specifications of the futures roots the console knows: tick size and value.
// FUTS_EXCHANGE (the exchange of each root) lives with the instrument names.
#include <map>
#include <string>

#include "quorvane/core/instruments.hpp"
#include "velkit/value.hpp"

namespace quorvane {

struct FutTickDetail {
  std::string name;
  double tick = 0;       // minimum price step
  double tickValue = 0;  // money per contract for one step
  double multiplier = 0;

  velkit::Value toValue() const;  // {"name", "tick", "tickValue", "multiplier"}
};

// Tick detail of each futures root ("ES", "NQ", ...).
extern const std::map<std::string, FutTickDetail> FUTS_TICK_DETAIL;

}  // namespace quorvane
