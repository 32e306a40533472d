#pragma once
// The axes and members that a statement role's definition attaches to its line items.
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "quorvane/clients/sec_xbrl_model.hpp"

namespace quorvane::clients::sec::xbrlread {

struct RoleDimensions {
  // Line item -> its axes, in definition order.
  std::unordered_map<std::string, std::vector<std::string>> axesOf;
  // Axis -> its members (defaults left out), in definition order.
  std::unordered_map<std::string, std::vector<std::string>> membersOf;
};

RoleDimensions roleDimensions(const std::optional<ArcsByRole>& definition, const std::string& role);

}  // namespace quorvane::clients::sec::xbrlread
