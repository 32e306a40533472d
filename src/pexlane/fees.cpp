/*
 * Estimates the fees of an option trade from two optional leg lists and four rates. Every amount
 * is worked out afresh when asked for: the leg list is checked for being set, then a function of
 * one leg is summed over it. The limits of the SEC, TAF and OCC fees therefore apply to each leg,
 * not to the trade as a whole. SEC and TAF read the sold legs alone, while ORF, OCC, the total and
 * the report need both lists set.
 */
#include "pexlane/fees.hpp"

#include <algorithm>
#include <ostream>

namespace pexlane {

namespace {

// An unset list throws with the field's name, while an empty one passes and sums to 0. The result
// refers into the caller's optional, so it holds only as long as that list is neither reset nor
// replaced.
const std::vector<Leg>& need(const std::optional<std::vector<Leg>>& legs, const char* name) {
  if (!legs) throw UnsetLegs(std::string(name) + " is unset");
  return *legs;
}

LegColumns transpose(const std::vector<Leg>& legs) {
  LegColumns out;
  for (const auto& l : legs) {
    out.counts.push_back(l.contracts);
    out.premiums.push_back(l.premium);
  }
  return out;
}

long long countOf(const std::vector<Leg>& legs) {
  long long n = 0;
  for (const auto& l : legs) n += l.contracts;
  return n;
}

double dollarsOf(const std::vector<Leg>& legs) {
  return OptionFees::mathPerLeg(legs, [](const Leg& l) { return l.premium * OptionFees::kMultiplier * double(l.contracts); });
}

}  // namespace

OptionFees OptionFees::legsTwo(long long count, double buy, double sell) {
  OptionFees f;
  f.legs_buy = std::vector<Leg>{{count, buy}};
  f.legs_sell = std::vector<Leg>{{count, sell}};
  return f;
}

// Prices come in buy, sell pairs but are stored by side: legsFour(1, 2.0, 1.5, 0.8, 0.4) gives
// bought premiums 2.0 and 0.8, sold premiums 1.5 and 0.4.
OptionFees OptionFees::legsFour(long long count, double buy1, double sell1, double buy2, double sell2) {
  OptionFees f;
  f.legs_buy = std::vector<Leg>{{count, buy1}, {count, buy2}};
  f.legs_sell = std::vector<Leg>{{count, sell1}, {count, sell2}};
  return f;
}

double OptionFees::priceOf(const std::vector<Leg>& legs) {
  return mathPerLeg(legs, [](const Leg& l) { return l.premium * kMultiplier; });
}

double OptionFees::mathPerLeg(const std::vector<Leg>& legs, const std::function<double(const Leg&)>& evalUsing) {
  double sum = 0;
  for (const auto& l : legs) sum += evalUsing(l);
  return sum;
}

LegColumns OptionFees::buys() const { return transpose(need(legs_buy, "legs_buy")); }
LegColumns OptionFees::sells() const { return transpose(need(legs_sell, "legs_sell")); }
long long OptionFees::abuys() const { return countOf(need(legs_buy, "legs_buy")); }
long long OptionFees::asells() const { return countOf(need(legs_sell, "legs_sell")); }
long long OptionFees::contracts() const { return abuys() + asells(); }
double OptionFees::buyPrice() const { return dollarsOf(need(legs_buy, "legs_buy")); }
double OptionFees::sellPrice() const { return dollarsOf(need(legs_sell, "legs_sell")); }
double OptionFees::netPrice() const { return buyPrice() - sellPrice(); }

double OptionFees::sec() const {
  return mathPerLeg(need(legs_sell, "legs_sell"), [this](const Leg& l) {
    // Ten contracts at 1.50 give 0.0000278 x 150 x 10 = 0.0417; one contract gives 0.00417 and is
    // raised to the 0.01 minimum.
    double v = rate_sec * l.premium * kMultiplier * double(l.contracts);
    return v > kSecMin ? v : kSecMin;
  });
}

double OptionFees::taf() const {
  return mathPerLeg(need(legs_sell, "legs_sell"), [this](const Leg& l) {
    double v = rate_taf * double(l.contracts);
    // The minimum is applied before the maximum: 1 contract gives 0.00279, raised to 0.01, and
    // 3000 give 8.37, cut to 5.95.
    double w = v > kTafMin ? v : kTafMin;
    return w < kTafMax ? w : kTafMax;
  });
}

double OptionFees::orf() const { return rate_orf * double(contracts()); }

double OptionFees::occ() const {
  // A copy, because the bought legs are appended to it. Each leg keeps its own cap: 3000 contracts
  // give 60, cut to 55, whatever the other legs cost.
  std::vector<Leg> all = need(legs_sell, "legs_sell");
  const auto& bought = need(legs_buy, "legs_buy");
  all.insert(all.end(), bought.begin(), bought.end());
  return mathPerLeg(all, [this](const Leg& l) {
    double v = rate_occ * double(l.contracts);
    return v < kOccMax ? v : kOccMax;
  });
}

double OptionFees::total() const { return ((sec() + taf()) + orf()) + occ(); }

std::string OptionFees::str() const {
  return fmt::format(
      "BUY {}; SELL {}; TOTAL {}\n"
      "Selling: {}\n"
      "Buying:  {}\n"
      "Net:     {}\n"
      "SEC: {}\n"
      "TAF: {}\n"
      "ORF: {}\n"
      "OCC: {}\n"
      "Total estimate: {}",
      abuys(), asells(), contracts(), mn(sellPrice()), mn(buyPrice()), mn(netPrice()), mn(sec()), mn(taf()),
      mn(orf()), mn(occ()), mn(total()));
}

std::ostream& operator<<(std::ostream& os, const OptionFees& f) { return os << f.str(); }

std::string mn(double val) {
  std::string digits = fmt::format("{:.2f}", val);  // exact value, ties to even; keeps "-0.00"
  bool negative = digits.front() == '-';
  if (negative) digits.erase(0, 1);
  auto dot = std::min(digits.find('.'), digits.size());  // "inf" and "nan" have none
  std::string grouped;
  for (std::size_t i = 0; i < dot; ++i) {
    // A comma goes in where the digits left before the dot are a multiple of three: "1234567.00"
    // has its dot at 7, so commas precede indexes 1 and 4, giving 1,234,567.
    if (i > 0 && (dot - i) % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  grouped.append(digits, dot);
  return (negative ? "-$" : "$") + grouped;
}

}  // namespace pexlane
