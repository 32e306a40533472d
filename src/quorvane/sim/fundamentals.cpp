// Fundamental reports of the simulated broker: six XML report kinds per listed stock, their
// figures seeded by the symbol and the broker's seed, scaled to the price now.
#include <date/date.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "quorvane/sim/broker.hpp"
#include "quorvane/sim/market.hpp"
#include "quorvane/sim/pricing.hpp"
#include "quorvane/sim/products.hpp"
#include "quorvane/sim/universe.hpp"
#include "velkit/errors.hpp"

namespace quorvane {

namespace asio = boost::asio;

namespace {

// Works in one pass over the input, so the "&" that starts each replacement is never escaped a
// second time. The apostrophe passes unchanged, which is enough because attrText() puts values in
// double quotes.
std::string escaped(std::string_view s) {
  std::string out;
  for (char ch : s) {
    switch (ch) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += ch;
    }
  }
  return out;
}

// Indented XML text; attribute values and texts are escaped here.
class XmlOut {
 public:
  using Attrs = std::vector<std::pair<std::string, std::string>>;
  XmlOut() { out_ = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"; }
  // The line is written before the push and close() pops before writing, so both tags of an
  // element get the same indent.
  void open(const std::string& tag, const Attrs& attrs = {}) {
    line("<" + tag + attrText(attrs) + ">");
    stack_.push_back(tag);
  }
  // Needs an open element, since back() on an empty stack is undefined. The tag is copied first
  // because the pop destroys the stored string.
  void close() {
    std::string tag = stack_.back();
    stack_.pop_back();
    line("</" + tag + ">");
  }
  // Leaves the stack alone, so no close() belongs to it. An empty text still writes an opening and
  // a closing tag.
  void leaf(const std::string& tag, const std::string& text, const Attrs& attrs = {}) {
    line("<" + tag + attrText(attrs) + ">" + escaped(text) + "</" + tag + ">");
  }
  // Closes whatever is still open, innermost first, which lets the report builders return without
  // closing their root element.
  std::string finish() {
    while (!stack_.empty()) close();
    return out_;
  }

 private:
  // Only the values are escaped; tags and attribute names go out as given, so callers must pass
  // valid XML names.
  static std::string attrText(const Attrs& attrs) {
    std::string s;
    for (const auto& [k, v] : attrs) s += " " + k + "=\"" + escaped(v) + "\"";
    return s;
  }
  void line(const std::string& text) { out_ += std::string(2 * stack_.size(), ' ') + text + "\n"; }
  std::string out_;
  std::vector<std::string> stack_;
};

std::string num(double v, int decimals = 2) { return fmt::format("{:.{}f}", v, decimals); }
std::string ymd(date::year_month_day d) { return date::format("%Y-%m-%d", d); }

// The seeded figures every report of one stock is drawn from.
struct Facts {
  // Borrowed from the universe and read by the builders without a check, so it must be set before
  // any of them runs.
  const sim::Product* product = nullptr;
  long long conId = 0;
  std::uint64_t key = 0;
  // Shares are a count, eps and dividend are dollars a share for a year, and revenue is whole
  // dollars. Margin and growth are fractions, 0.1 for 10%.
  double price = 0, shares = 0, eps = 0, revenue = 0, margin = 0, growth = 0, dividend = 0;
  int employees = 0;
  date::year_month_day today{};
  int fiscalYear = 0;  // the last completed fiscal year (ending in December)

  // Stateless: the same salt gives one stock the same number in every report and in any order of
  // calls. A figure that should vary on its own needs a salt not used elsewhere; sharing one on
  // purpose keeps two reports in agreement.
  double draw(std::uint64_t salt) const { return sim::uniform01(sim::mix(key, salt)); }
  double netIncome() const { return eps * shares; }
  // A yearly figure `yearsBack` years before the last completed year, shrunk by the growth rate.
  double back(double v, int yearsBack) const { return v / std::pow(1 + growth, yearsBack); }
};

// Closes its own block, so the caller's nesting is the same before and after.
void company(XmlOut& x, const Facts& f) {
  x.open("CoIDs");
  x.leaf("CoID", f.product->symbol, {{"Type", "Ticker"}});
  x.leaf("CoID", std::to_string(f.conId), {{"Type", "ConId"}});
  x.leaf("CoID", f.product->longName, {{"Type", "CompanyName"}});
  x.leaf("CoID", f.product->primaryExchange, {{"Type", "Exchange"}});
  x.close();
}

std::string snapshot(const Facts& f) {
  XmlOut x;
  x.open("ReportSnapshot", {{"Major", "1"}, {"Minor", "0"}, {"Revision", "1"}});
  company(x, f);
  x.open("CoGeneralInfo");
  x.leaf("CoStatus", "Active", {{"Code", "1"}});
  x.leaf("CoType", "Equity Issue", {{"Code", "EQU"}});
  x.leaf("Employees", std::to_string(f.employees), {{"LastUpdated", ymd(f.today)}});
  x.leaf("SharesOut", num(f.shares, 0), {{"Date", ymd(f.today)}});
  x.leaf("ReportingCurrency", "U.S. Dollars", {{"Code", "USD"}});
  x.close();
  x.open("TextInfo");
  x.leaf("Text",
         fmt::format("{} designs, makes and sells products and services worldwide. It employs about {} people.",
                     f.product->longName, f.employees),
         {{"Type", "Business Summary"}});
  x.close();
  x.open("Ratios", {{"PriceCurrency", "USD"}, {"ReportingCurrency", "USD"}});
  x.open("Group", {{"ID", "Price and Volume"}});
  x.leaf("Ratio", num(f.price), {{"FieldName", "NPRICE"}, {"Type", "N"}});
  // For draws from 0 to 1 the high lies at 1.1 to 1.4 times the price and the low at 0.6 to 0.9
  // times, so the two enclose the price.
  x.leaf("Ratio", num(f.price * (1.1 + 0.3 * f.draw(10))), {{"FieldName", "NHIG"}, {"Type", "N"}});
  x.leaf("Ratio", num(f.price * (0.6 + 0.3 * f.draw(11))), {{"FieldName", "NLOW"}, {"Type", "N"}});
  x.close();
  x.open("Group", {{"ID", "Income Statement"}});
  // Totals are printed in millions: 2e9 shares at 50 dollars give 100000.00. Figures per share
  // stay in dollars.
  x.leaf("Ratio", num(f.shares * f.price / 1e6), {{"FieldName", "MKTCAP"}, {"Type", "N"}});
  x.leaf("Ratio", num(f.revenue / 1e6), {{"FieldName", "TTMREV"}, {"Type", "N"}});
  x.leaf("Ratio", num(f.netIncome() / 1e6), {{"FieldName", "TTMNIAC"}, {"Type", "N"}});
  x.leaf("Ratio", num(f.eps, 4), {{"FieldName", "TTMEPSXCLX"}, {"Type", "N"}});
  x.leaf("Ratio", num(f.price / f.eps), {{"FieldName", "PEEXCLXOR"}, {"Type", "N"}});
  x.leaf("Ratio", num(f.margin * 100), {{"FieldName", "TTMNPMGN"}, {"Type", "N"}});
  // A price of zero gives a yield of 0 instead of dividing by it.
  x.leaf("Ratio", num(f.price > 0 ? f.dividend / f.price * 100 : 0), {{"FieldName", "YIELD"}, {"Type", "N"}});
  x.close();
  x.close();
  // The year in progress is one past the last completed one, so the projections below grow the
  // yearly figures by a single year. ProjEPS thereby equals the first mean that estimates()
  // prints.
  x.open("ForecastData", {{"ConsensusType", "Mean"}, {"CurFiscalYear", std::to_string(f.fiscalYear + 1)}});
  x.leaf("ConsRecom", num(1.5 + 2 * f.draw(12), 4), {{"Type", "N"}});
  x.leaf("TargetPrice", num(f.price * (0.95 + 0.3 * f.draw(13))), {{"Type", "N"}});
  x.leaf("ProjEPS", num(f.eps * (1 + f.growth), 4), {{"Type", "N"}});
  x.leaf("ProjSales", num(f.revenue * (1 + f.growth) / 1e6), {{"Type", "N"}});
  x.close();
  return x.finish();
}

// Quarter-end dates, newest first, of the last `n` completed quarters.
std::vector<date::year_month_day> quarterEnds(date::year_month_day today, int n) {
  std::vector<date::year_month_day> out;
  // Counting in year and month alone avoids dates that do not exist, such as 31 June; date::last
  // supplies the day at the end.
  auto m = date::year_month{today.year(), today.month()};
  unsigned mm = static_cast<unsigned>(m.month());
  m -= date::months((mm - 1) % 3 + 1);  // back to the last month that ends a quarter
  for (int i = 0; i < n; ++i, m -= date::months(3)) out.push_back(date::year_month_day{m / date::last});
  return out;
}

std::string finSummary(const Facts& f) {
  XmlOut x;
  x.open("FinancialSummary");
  company(x, f);
  auto quarters = quarterEnds(f.today, 8);
  // Each leaf is named after the group less its last letter, "EPSs" holding "EPS", so a group name
  // must end in a one-letter plural. The quarters use salt to salt + 7, and the callers' salts lie
  // 100 apart so that no two series overlap.
  auto series = [&](const std::string& group, double yearly, std::uint64_t salt, int decimals) {
    x.open(group, {{"currency", "USD"}});
    for (std::size_t i = 0; i < quarters.size(); ++i) {
      // The integer division puts the newest four quarters in year 0 and the next four in year 1.
      // A yearly 8 with growth 0.1 gives 8 / 4 = 2 for quarter 0 and about 1.82 for quarter 5,
      // each then scaled by its own 0.9 to 1.1, so four quarters need not add up to the year.
      double v = f.back(yearly, static_cast<int>(i / 4)) / 4 * (0.9 + 0.2 * f.draw(salt + i));
      x.leaf(group.substr(0, group.size() - 1), num(v, decimals),
             {{"asofDate", ymd(quarters[i])}, {"reportType", "A"}, {"period", "3M"}});
    }
    x.close();
  };
  series("EPSs", f.eps, 100, 4);
  // Whole dollars here, not the millions of the snapshot.
  series("TotalRevenues", f.revenue, 200, 0);
  series("DividendPerShares", f.dividend, 300, 4);
  return x.finish();
}

std::string ownership(const Facts& f) {
  static const std::array<const char*, 8> kHolders = {
      "Northfield Capital Management", "Granite Peak Advisors",   "Harborline Investments",
      "Silver Birch Asset Management", "Meridian Trust Company",  "Clearwater Index Funds",
      "Old Mill Partners",             "Redwood Pension Fund",
  };
  XmlOut x;
  x.open("OwnershipDetails");
  company(x, f);
  x.leaf("FloatShares", num(f.shares * (0.9 + 0.09 * f.draw(20)), 0), {{"asofDate", ymd(f.today)}});
  double left = 0.45 + 0.3 * f.draw(21);  // fraction held by the listed owners together
  for (std::size_t i = 0; i < kHolders.size(); ++i) {
    // Each holder takes a share of what the ones before left, so the parts can never add up to
    // more than the starting fraction. From 0.6 with draws of 0.5, the first takes 0.21 and the
    // second 0.35 * 0.39, about 0.137.
    double part = left * (0.25 + 0.2 * f.draw(22 + i));
    left -= part;
    x.open("Owner", {{"ownerId", std::to_string(900000 + 17 * i + f.product->code)}});
    x.leaf("type", i % 3 == 2 ? "Pension Fund" : "Investment Advisor");
    x.leaf("name", kHolders[i]);
    x.leaf("quantity", num(std::floor(f.shares * part), 0));
    x.leaf("percentOutstanding", num(part * 100, 4));
    // Holdings are dated to the last completed quarter, while the float above carries today's
    // date.
    x.leaf("asofDate", ymd(quarterEnds(f.today, 1).front()));
    x.close();
  }
  return x.finish();
}

std::string finStatements(const Facts& f) {
  XmlOut x;
  x.open("ReportFinancialStatements", {{"Major", "1"}, {"Minor", "0"}, {"Revision", "1"}});
  company(x, f);
  x.open("FinancialStatements");
  x.open("AnnualPeriods");
  for (int i = 0; i < 3; ++i) {
    int year = f.fiscalYear - i;
    double rev = f.back(f.revenue, i), ni = f.back(f.netIncome(), i);
    // The salts do not include the year, so a stock keeps the same ratios in all three years and
    // its balance sheet shrinks in step with revenue.
    double assets = rev * (1.2 + 0.4 * f.draw(30)), debt = assets * (0.2 + 0.2 * f.draw(31));
    x.open("FiscalPeriod", {{"Type", "Annual"}, {"EndDate", fmt::format("{}-12-31", year)},
                            {"FiscalYear", std::to_string(year)}});
    // Divides every item by a million, so a figure per share has to be multiplied by a million
    // before it is passed in. Net income of 2e9 on 1e9 shares goes in as 2e6 and prints as 2.00.
    auto statement = [&](const char* type, std::vector<std::pair<const char*, double>> items) {
      x.open("Statement", {{"Type", type}});
      x.leaf("FPHeader", "", {{"PeriodLength", "12"}, {"periodType", "Months"}, {"UpdateType", "UPD"}});
      for (const auto& [code, v] : items) x.leaf("lineItem", num(v / 1e6), {{"coaCode", code}});
      x.close();
    };
    statement("INC", {{"SREV", rev}, {"SGRP", rev * (0.35 + 0.1 * f.draw(32))}, {"SOPI", ni * 1.25},
                      {"NINC", ni}, {"SDBF", ni / f.shares * 1e6}});
    // Equity is what the liabilities leave, so the sheet balances: assets of 1000 and debt of 300
    // give liabilities of 540 and equity of 460.
    statement("BAL", {{"ATOT", assets}, {"LTLL", debt * 1.8}, {"LTTD", debt}, {"QTLE", assets - debt * 1.8}});
    statement("CAS", {{"OTLO", ni * 1.3}, {"SCEX", -rev * 0.05}, {"FCDP", -f.dividend * f.shares}});
    x.close();
  }
  return x.finish();
}

std::string estimates(const Facts& f) {
  XmlOut x;
  x.open("REPORT");
  x.open("Company");
  company(x, f);
  x.close();
  x.open("ConsEstimates");
  x.open("FYEstimates");
  // The base must already be in the unit printed, which is why revenue is passed in millions. The
  // std::string in the comparison makes it compare text and not pointers.
  auto estimate = [&](const char* type, double base, int decimals) {
    x.open("FYEstimate", {{"type", type}, {"unit", type == std::string("EPS") ? "U" : "M"}});
    for (int ahead = 1; ahead <= 2; ++ahead) {
      double mean = base * std::pow(1 + f.growth, ahead);
      x.open("FYPeriod", {{"fYear", std::to_string(f.fiscalYear + ahead)}, {"periodType", "A"}});
      x.leaf("ConsEstimate", num(mean, decimals), {{"type", "Mean"}});
      x.leaf("ConsEstimate", num(mean * 1.12, decimals), {{"type", "High"}});
      x.leaf("ConsEstimate", num(mean * 0.9, decimals), {{"type", "Low"}});
      // The salt depends on the year only, so EPS and revenue show the same number of estimates
      // for a year.
      x.leaf("ConsEstimate", std::to_string(18 + static_cast<int>(20 * f.draw(40 + ahead))), {{"type", "NumOfEst"}});
      x.close();
    }
    x.close();
  };
  estimate("EPS", f.eps, 4);
  estimate("REVENUE", f.revenue / 1e6, 1);
  // These two closes end FYEstimates and ConsEstimates, which puts Recommendations directly under
  // the root.
  x.close();
  x.close();
  x.open("Recommendations");
  int total = 30 + static_cast<int>(20 * f.draw(50));
  // Buys take at most 70% and sells at most 10% of the total, so the holds, as the remainder,
  // cannot be negative. A total of 40 with draws of 0.5 splits into 20 buys, 18 holds and 2 sells.
  int buy = static_cast<int>(total * (0.3 + 0.4 * f.draw(51))), sell = static_cast<int>(total * 0.1 * f.draw(52));
  std::pair<const char*, int> rows[] = {{"BUY", buy}, {"HOLD", total - buy - sell}, {"SELL", sell}};
  for (const auto& [code, n] : rows) x.leaf("STOpinion", std::to_string(n), {{"code", code}});
  // Uses the snapshot's salt and formula, so both reports name the same target at the same price.
  x.leaf("TargetPrice", num(f.price * (0.95 + 0.3 * f.draw(13))), {{"type", "Mean"}, {"currency", "USD"}});
  return x.finish();
}

std::string calendar(const Facts& f) {
  XmlOut x;
  x.open("Calendar");
  company(x, f);
  // The offsets are fixed for a stock and counted from today, so all three dates move on by a day
  // as each day passes. With draws of 0.5 they lie 45, 33 and 130 days ahead.
  auto earnings = date::sys_days{f.today} + date::days(5 + static_cast<int>(80 * f.draw(60)));
  auto exDiv = date::sys_days{f.today} + date::days(3 + static_cast<int>(60 * f.draw(61)));
  auto meeting = date::sys_days{f.today} + date::days(30 + static_cast<int>(200 * f.draw(62)));
  x.open("Event", {{"Type", "EarningsRelease"}});
  x.leaf("Date", ymd(earnings));
  x.leaf("Time", f.draw(63) < 0.5 ? "BeforeMarket" : "AfterMarket");
  x.leaf("FiscalPeriod", fmt::format("Q{} {}", 1 + static_cast<int>(4 * f.draw(64)), f.fiscalYear + 1));
  x.close();
  // A stock without a dividend has no such event. The date drawn for it above goes unused, which
  // shifts no other figure because draws keep no state.
  if (f.dividend > 0) {
    x.open("Event", {{"Type", "ExDividend"}});
    x.leaf("Date", ymd(exDiv));
    x.leaf("Amount", num(f.dividend / 4, 4), {{"currency", "USD"}});
    x.close();
  }
  x.open("Event", {{"Type", "AnnualMeeting"}});
  x.leaf("Date", ymd(meeting));
  x.close();
  return x.finish();
}

}  // namespace

// The arguments are taken by value so that they live in the coroutine's frame across the
// suspension below.
asio::awaitable<std::string> SimBroker::reqFundamentalDataAsync(Contract c, std::string reportType) {
  co_await requestBegins();
  using Builder = std::string (*)(const Facts&);
  // A new report kind needs a builder taking Facts and a row here; names must match exactly, case
  // included.
  static const std::pair<const char*, Builder> kReports[] = {
      {"ReportsFinSummary", finSummary}, {"ReportsOwnership", ownership}, {"ReportSnapshot", snapshot},
      {"ReportsFinStatements", finStatements}, {"RESC", estimates}, {"CalendarReport", calendar},
  };
  auto report = std::find_if(std::begin(kReports), std::end(kReports),
                             [&](const auto& r) { return reportType == r.first; });
  // Checked before the contract is resolved, so a wrong report type is reported even when the
  // contract is unknown too.
  if (report == std::end(kReports)) throw velkit::ValueError("Error 430: unknown fundamental report type " + reportType);
  auto resolved = resolve(c);
  const sim::Product* product = resolved ? universe_->productOf(*resolved) : nullptr;
  if (!resolved || resolved->kind != ContractKind::Stock || !product)
    throw velkit::ValueError("Error 430: fundamentals data is not available for " +
                             (c.symbol.empty() ? std::to_string(c.conId) : c.symbol));
  // The order of the assignments matters: the key comes before the first draw, the price before
  // eps and dividend, and shares, eps and margin before revenue.
  Facts f;
  f.product = product;
  f.conId = resolved->conId;
  // Neither time nor price enters the key, so shares, margin, growth and headcount stay fixed
  // while the dollar figures follow the market.
  f.key = sim::mix(seed_, sim::hashText(product->symbol));
  f.price = market_->level(*product);
  f.shares = std::floor(1e9 * (0.5 + 15 * f.draw(1)));
  // Sets a price-earnings ratio of 15 to 45: a price of 90 with a draw of 0.5 gives eps of 3.
  f.eps = f.price / (15 + 30 * f.draw(2));
  f.margin = 0.08 + 0.25 * f.draw(3);
  // Worked back from the margin so that net income over revenue equals it: eps 3, 8e9 shares and
  // margin 0.2 give 24e9 of income on 120e9 of revenue.
  f.revenue = f.eps * f.shares / f.margin;
  f.growth = 0.02 + 0.2 * f.draw(4);
  f.dividend = f.price * product->yield;
  // The inner floor makes the headcount a multiple of 1000; a draw of 0.5 gives 105000.
  f.employees = static_cast<int>(1000 * std::floor(5 + 200 * f.draw(5)));
  f.today = date::year_month_day{date::floor<date::days>(now())};
  f.fiscalYear = static_cast<int>(f.today.year()) - 1;
  co_return report->second(f);
}

}  // namespace quorvane
