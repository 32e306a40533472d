#pragma once
// Regulatory and clearing fee estimates of one listed-option trade, and its text report.
#include <fmt/format.h>

#include <functional>
#include <iosfwd>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace pexlane {

// One leg: contracts traded and the option premium per share in dollars.
struct Leg {
  long long contracts = 0;
  double premium = 0;
  bool operator==(const Leg&) const = default;
};

// A derived amount needs a leg list that was never set.
struct UnsetLegs : std::logic_error {
  using std::logic_error::logic_error;
};

// Legs transposed: the counts, then the premiums, each in leg order.
struct LegColumns {
  std::vector<long long> counts;
  std::vector<double> premiums;
  bool empty() const { return counts.empty(); }
};

// A trade's legs and fee rates. Every amount is computed from the current fields when read;
// nothing is cached. Fields may be given by position (in this order) or by name.
struct OptionFees {
  double rate_sec = 2.78e-05;  // fraction of the dollar premium of each sold leg
  double rate_taf = 0.00279;   // dollars per sold contract
  double rate_orf = 0.02685;   // dollars per contract bought or sold
  double rate_occ = 0.02;      // dollars per contract bought or sold
  std::optional<std::vector<Leg>> legs_buy;   // unset is not the same as empty
  std::optional<std::vector<Leg>> legs_sell;

  static constexpr double kMultiplier = 100;  // shares per contract
  static constexpr double kSecMin = 0.01;
  static constexpr double kTafMin = 0.01;
  static constexpr double kTafMax = 5.95;
  static constexpr double kOccMax = 55.0;

  static OptionFees legsTwo(long long count, double buy, double sell);
  static OptionFees legsFour(long long count, double buy1, double sell1, double buy2, double sell2);

  // Sum of premium x 100 over the legs (the price of one contract of each leg).
  static double priceOf(const std::vector<Leg>& legs);
  // Sum of `evalUsing` over the legs, in order.
  static double mathPerLeg(const std::vector<Leg>& legs, const std::function<double(const Leg&)>& evalUsing);

  LegColumns buys() const;
  LegColumns sells() const;
  long long abuys() const;
  long long asells() const;
  long long contracts() const;
  double buyPrice() const;   // dollars paid
  double sellPrice() const;  // dollars received
  double netPrice() const;   // positive for a net debit
  double sec() const;
  double taf() const;
  double orf() const;
  double occ() const;
  double total() const;

  // The nine-line report.
  std::string str() const;

  bool operator==(const OptionFees&) const = default;
};

std::ostream& operator<<(std::ostream& os, const OptionFees& f);

// Money text: "$" and the amount with thousands separators and two decimals (rounded half to
// even on the exact binary value), the minus sign in front of the dollar sign.
std::string mn(double val);

}  // namespace pexlane

template <>
struct fmt::formatter<pexlane::OptionFees> : fmt::formatter<std::string> {
  template <class Ctx>
  auto format(const pexlane::OptionFees& f, Ctx& ctx) const {
    return fmt::formatter<std::string>::format(f.str(), ctx);
  }
};
