/*
 * Answers reads of a session's settings and account figures, layering what the user set over
 * built-in defaults and what the broker reports over what was taken before. Account texts pass
 * through one conversion, so the full summary and the toolbar's few fields read alike. The broker
 * pointer may be null, and the account methods then return empty results or change nothing.
 */
#include "quorvane/core/session_values.hpp"

#include <cmath>

#include "velkit/errors.hpp"
#include "velkit/pyfmt/pyfmt.hpp"

namespace quorvane {

void SessionValues::updateGlobalStateVariable(const std::string& key, const Value& value) {
  if (key.empty()) return;
  if (value.is_null() || (value.is_string() && value.get_ref<const std::string&>().empty())) {
    // With the entry gone, variable() falls back to the default: maxquantity set to 500 and then
    // cleared reads 10000 again.
    localvars.erase(key);
    return;
  }
  localvars[key] = value;
}

const std::map<std::string, Value>& SessionValues::variableDefaults() {
  // Precautionary limits of a single order: its quantity, and its value (quantity times price
  // times multiplier).
  static const std::map<std::string, Value> defaults = {{"maxordervalue", 1'000'000}, {"maxquantity", 10'000}};
  return defaults;
}

Value SessionValues::variable(const std::string& key) const {
  if (auto it = localvars.find(key); it != localvars.end()) return it->second;
  if (auto it = variableDefaults().find(key); it != variableDefaults().end()) return it->second;
  return nullptr;
}

bool SessionValues::isNumericSetting(const std::string& key) {
  auto it = variableDefaults().find(key);
  return it != variableDefaults().end() && it->second.is_number();
}

std::optional<double> SessionValues::positiveNumber(const Value& v) {
  if (!v.is_number()) return std::nullopt;
  double x = v.get<double>();
  // NaN compares false with 0, so the sign test alone would let it pass; isfinite stops it and the
  // infinities.
  if (!std::isfinite(x) || x <= 0) return std::nullopt;
  return x;
}

PaperLog& SessionValues::paperLog(const std::string& key) {
  auto it = paperLogs_.find(key);
  // A std::map leaves its entries in place as others are added, so references handed out earlier
  // stay valid.
  if (it == paperLogs_.end()) it = paperLogs_.emplace(key, PaperLog(key)).first;
  return it->second;
}

std::string SessionValues::accountId() const {
  if (!ib_) return "";
  auto accounts = ib_->managedAccounts();
  return accounts.empty() ? "" : accounts.front();
}

namespace {
// A number where the broker's text is one, else the text.
Value accountValue(const std::string& text) {
  try {
    return velkit::pyFloat(text);
  } catch (const velkit::ValueError&) {
    return text;
  }
}
}  // namespace

Value SessionValues::summary() const {
  Value out = Value::object();
  if (!ib_) return out;
  for (const auto& v : ib_->accountSummary()) out[v.tag] = accountValue(v.value);
  return out;
}

const std::vector<std::string>& SessionValues::accountStatusTags() {
  static const std::vector<std::string> tags = {"NetLiquidation", "BuyingPower", "UnrealizedPnL", "RealizedPnL"};
  return tags;
}

void SessionValues::refreshAccountStatus() {
  if (!ib_ || !ib_->isConnected()) return;  // the last values stand until the broker is back
  std::map<std::string, std::string> reported;
  for (const auto& v : ib_->accountSummary()) reported.emplace(v.tag, v.value);
  for (const auto& tag : accountStatusTags()) {
    auto it = reported.find(tag);
    if (it == reported.end()) continue;
    auto last = reportedStatus_.find(tag);
    // Compares with the broker's last text, not with accountStatus: if RealizedPnL came as "5" and
    // its field was then deleted, another "5" is passed over, and "6" brings the field back.
    if (last != reportedStatus_.end() && last->second == it->second) continue;
    reportedStatus_[tag] = it->second;
    accountStatus[tag] = accountValue(it->second);
  }
}

void SessionValues::updateToolbarStyle(const Value& style) {
  bool ok = style.is_null() || style.is_string();
  if (style.is_object()) {
    ok = true;
    // One entry that is not text refuses the whole map; an empty map passes.
    for (const auto& [k, v] : style.items()) ok = ok && v.is_string();
  }
  if (!ok) throw velkit::ValueError("toolbar style must be a style text or a map of style texts");
  toolbarStyle_ = style;
}

}  // namespace quorvane
