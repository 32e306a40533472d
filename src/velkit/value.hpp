#pragma once
#include <nlohmann/json.hpp>

namespace velkit {
// The result type of every command: maps keep insertion order, integers stay integers,
// null is "nothing".
using Value = nlohmann::ordered_json;
}  // namespace velkit
