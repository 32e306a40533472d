#pragma once
// Company facts inside the client: the statement lines read from the facts, the facts kept for
// them, and the fiscal calendar that names a period by its end date.
#include <climits>
#include <string>
#include <unordered_map>
#include <vector>

#include "quorvane/clients/sec_edgar.hpp"

namespace quorvane::clients::sec {

// One statement line: the us-gaap concepts that may carry it (first present wins per period),
// the unit its facts are in, and how the table shows it.
struct FactLine {
  std::vector<std::string> concepts;
  std::string unit;  // "USD", "USD/shares" or "shares"
  std::string label;
  std::string section;
  int depth = 0;
  bool is_total = false;
  bool additive = true;  // a fourth quarter may be derived as the year minus three quarters
};

const std::vector<FactLine>& incomeLines();
const std::vector<FactLine>& balanceLines();

// One reported value; days are counted from 1970-01-01, `start` is kInstant for an instant.
struct Fact {
  static constexpr int kInstant = INT_MIN;
  int start = kInstant;
  int end = 0;
  double value = 0;
  int filed = 0;
};

// Days from 1970-01-01 of "YYYY-MM-DD"; false for anything else.
bool parseDay(std::string_view text, int& days);

// Names periods after the company's fiscal year, whose end is the month and day of `anchor`
// (52/53-week years drift a few days around it). A fiscal year is named by the calendar year
// it ends in.
class FiscalCalendar {
 public:
  explicit FiscalCalendar(int anchorDay = 0);  // days of some fiscal-year end; 0: December 31
  struct Period {
    int year = 0;
    int quarter = 0;  // 1 to 4
    bool yearEnd = false;  // within a few days of a fiscal-year end
    bool quarterEnd = false;  // within a few days of a fiscal quarter's end
  };
  Period of(int endDay) const;

 private:
  int endOfYear(int year) const;  // days of the fiscal-year end falling in `year`
  unsigned month_;
  unsigned day_;
};

struct CompanyFacts::Impl {
  std::unordered_map<std::string, std::vector<Fact>> facts;  // concept -> facts, one per (start, end)
  FiscalCalendar calendar;
};

}  // namespace quorvane::clients::sec
