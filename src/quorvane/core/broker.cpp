#include "quorvane/core/broker.hpp"

#include <algorithm>
#include <array>

namespace quorvane {

namespace {
constexpr std::array<const char*, 3> kDone = {"Filled", "Cancelled", "ApiCancelled"};
constexpr std::array<const char*, 4> kActive = {"PendingSubmit", "ApiPending", "PreSubmitted", "Submitted"};
}  // namespace

bool Trade::isDone() const {
  return std::any_of(kDone.begin(), kDone.end(), [&](const char* s) { return orderStatus.status == s; });
}

bool Trade::isActive() const {
  return std::any_of(kActive.begin(), kActive.end(), [&](const char* s) { return orderStatus.status == s; });
}

}  // namespace quorvane
