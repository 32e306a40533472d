// The typed expiration of the option indicators: option date and service date.
#include <gtest/gtest.h>

#include "quorvane/cmds/indicators/expiration.hpp"
#include "velkit/errors.hpp"

namespace {

using quorvane::indicators::expirationDates;

TEST(ExpirationDates, FormsGiveTheOptionAndServiceDates) {
  const date::year_month_day today{date::year{2026}, date::month{4}, date::day{10}};
  struct Case {
    const char* typed;
    bool cragwall;
    const char* option;
    const char* service;
  } cases[] = {
      {"04-17", false, "260417", "2026-04-17"},
      {"4-17", true, "260417", "2026-04-17"},
      {"04-10", false, "260410", "2026-04-10"},       // today counts
      {"04-09", false, "270409", "2027-04-09"},       // passed: next year
      {"2-29", false, "280229", "2028-02-29"},        // the next leap day
      {"260417", false, "260417", "2026-04-17"},
      {"20260417", false, "260417", "2026-04-17"},
      {"20260417", true, "20260417", "2026-04-17"},
      {"2026-04-17", false, "260417", "2026-04-17"},
      {"2026-04-17", true, "20260417", "2026-04-17"},
      {"26-04-17", true, "260417", "2026-04-17"},
      {"SPY240412C00500000", false, "240412", "2024-04-12"},
      {"SPXW260417P05000000-SPXW", true, "260417", "2026-04-17"},  // class suffix dropped first
      {"SPY2404C005", false, "SP", "SP"},              // a short name gives what exists of the range
      {"ABCDEF", false, "ABCDEF", "ABCDEF"},
  };
  for (const auto& c : cases) {
    auto d = expirationDates(c.typed, c.cragwall, today);
    EXPECT_EQ(d.optionDate, c.option) << c.typed << (c.cragwall ? " (cragwall)" : "");
    EXPECT_EQ(d.serviceDate, c.service) << c.typed;
  }
}

TEST(ExpirationDates, HyphenatedTextsThatAreNoDateAreRefused) {
  const date::year_month_day today{date::year{2026}, date::month{4}, date::day{10}};
  struct Case {
    const char* typed;
    bool cragwall;
  } cases[] = {{"1-2-3-4", true}, {"1-2-3-4", false}, {"4-17-26", false}, {"26-04-17", false},
               {"13-01", false},  {"02-30", true},    {"4-x", false},     {"2026-4a-17", false}};
  for (const auto& c : cases) EXPECT_THROW(expirationDates(c.typed, c.cragwall, today), velkit::ValueError) << c.typed;
}

}  // namespace
