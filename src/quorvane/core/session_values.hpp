#pragma once
// Values of the session: user variables, paper trading logs, account values and P&L
// subscriptions, and the toolbar's style.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "quorvane/core/broker.hpp"
#include "quorvane/core/paper_log.hpp"
#include "velkit/ordered_map.hpp"
#include "velkit/value.hpp"

namespace quorvane {

using velkit::Value;

class SessionValues {
 public:
  explicit SessionValues(Broker* ib) : ib_(ib) {}

  // --- user variables ---
  std::map<std::string, Value> localvars;
  // Sets the user variable `key`; nothing or the empty text as the value drops it, and an
  // empty key changes nothing.
  void updateGlobalStateVariable(const std::string& key, const Value& value = nullptr);
  // The user variables the session reads with a default, and those defaults.
  static const std::map<std::string, Value>& variableDefaults();
  // The user variable `key` when set, else its default; nothing when it has neither.
  Value variable(const std::string& key) const;
  // True for the variables that must hold a positive finite number: those whose default is one.
  static bool isNumericSetting(const std::string& key);
  // The value as a positive finite number; nothing for any other value (text, zero, a
  // negative, an infinity or NaN).
  static std::optional<double> positiveNumber(const Value& v);

  // --- paper trading ---
  // The paper trading log of a quote key, made empty on first use.
  PaperLog& paperLog(const std::string& key);

  // --- account ---
  // The account values the toolbar shows, by name: the one source of the toolbar's account
  // fields. `refreshAccountStatus` writes them; `clear pnl` deletes the P&L ones.
  velkit::OrderedMap<std::string, Value> accountStatus;
  // The account summary tags that `refreshAccountStatus` takes into `accountStatus`, in order.
  static const std::vector<std::string>& accountStatusTags();
  // Takes the broker's values of `accountStatusTags` into `accountStatus`, each only when it is
  // new or differs from the value taken last time: a field deleted from `accountStatus` stays
  // away until the broker reports a new value for it. While the broker is not connected the
  // values taken last stand.
  void refreshAccountStatus();
  // Live per-position P&L objects by contract id, as subscribed with reqPnLSingle.
  std::unordered_map<long long, std::shared_ptr<PnLSingle>> pnlSingle;
  // The account of the connection: the first managed account ("" when there is none).
  std::string accountId() const;
  // Account values by name in the broker's order (numbers where the broker's text is one).
  Value summary() const;

  // --- toolbar ---
  // Applies a toolbar style: nothing (the default look), a style text, or a map of style
  // texts. Anything else throws ValueError and the style stays as it was.
  void updateToolbarStyle(const Value& style);
  const Value& toolbarStyle() const { return toolbarStyle_; }

 private:
  Broker* ib_;
  std::map<std::string, PaperLog> paperLogs_;
  std::map<std::string, std::string> reportedStatus_;  // the broker's text of each tag, as last taken
  Value toolbarStyle_;  // null: the default look
};

}  // namespace quorvane
