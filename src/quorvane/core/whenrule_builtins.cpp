// The built-in rule templates.
#include "quorvane/core/whenrule_templates.hpp"

namespace quorvane {

const std::map<std::string, std::string>& WhenruleTemplates::builtins() {
  static const std::map<std::string, std::string> kBuiltins = {
      // Buys when the fast EMA of watch_symbol crosses above the slow one, sells when it
      // crosses back below; each rule fires every time its crossing happens.
      {"algo_flipper.dsl",
       R"(# EMA crossing flipper
${watch_symbol} ema ${fast:-60} > ema ${slow:-300}: buy ${watch_symbol} ${qty:-100} ${algo:-AF}
${watch_symbol} ema ${fast:-60} < ema ${slow:-300}: buy ${watch_symbol} -${qty:-100} ${algo:-AF}
)"},
  };
  return kBuiltins;
}

}  // namespace quorvane
