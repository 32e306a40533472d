#pragma once
// Order entry from "<name> <quantity> <algo or price>": a positive quantity buys, a negative
// one sells; a number as the third word is a limit price, a word names an algorithm
// ("MKT" market; "AF"/"AS" adaptive market, fast or slow; "LMT" limit at the midpoint).
#include "quorvane/cmds/base.hpp"

namespace quorvane {

asio::awaitable<Value> placeFromText(IOp& op, const std::string& name, double qty, const std::string& how);

}  // namespace quorvane
