// The typed expiration of the option indicators: option date and service date.
#include <gtest/gtest.h>

#include "quorvane/cmds/indicators/expiration.hpp"
#include "velkit/errors.hpp"

namespace {

using quorvane::indicators::expirationDates;

// The service date is in ISO form whatever was typed. The cragwall flag matters just where the
// year was typed with four digits: the option date then keeps all eight, while other forms give
// six either way.
TEST(ExpirationDates, FormsGiveTheOptionAndServiceDates) {
  // A fixed day, so that the forms without a year do not depend on the clock. They take the next
  // such day from here on, today included.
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
      {"26-04-17", false, "260417", "2026-04-17"},
      {"0417", false, "260417", "2026-04-17"},        // MMDD is MM-DD
      {"0115", true, "270115", "2027-01-15"},
      {"SPY240412C00500000", false, "240412", "2024-04-12"},
      {"SPXW260417P05000000-SPXW", true, "260417", "2026-04-17"},  // class suffix dropped first
  };
  // A typed year is kept even when the day has passed: the option name with 240412 stays in 2024,
  // while 04-09 without a year moves to 2027.
  for (const auto& c : cases) {
    auto d = expirationDates(c.typed, c.cragwall, today);
    EXPECT_EQ(d.optionDate, c.option) << c.typed << (c.cragwall ? " (cragwall)" : "");
    EXPECT_EQ(d.serviceDate, c.service) << c.typed;
  }
}

// Every word that is no expiration, or whose digits name no day, is refused with the word;
// nothing passes through as typed.
TEST(ExpirationDates, WordsThatAreNoDateAreRefused) {
  const date::year_month_day today{date::year{2026}, date::month{4}, date::day{10}};
  // The messages tell shape from calendar. 417 and 4-17-26 fit no form, so they are no expiration;
  // 13-01 and 260230 fit one but name no day.
  struct Case {
    const char* typed;
    const char* message;  // the start of the refusal
  } cases[] = {
      {"banana", "Not an expiration: banana"},   {"1e308", "Not an expiration: 1e308"},
      {"nan", "Not an expiration: nan"},         {"ABCDEF", "Not an expiration: ABCDEF"},
      {"417", "Not an expiration: 417"},         {"2026041", "Not an expiration: 2026041"},
      {"1-2-3-4", "Not an expiration: 1-2-3-4"}, {"4-17-26", "Not an expiration: 4-17-26"},
      {"4-x", "Not an expiration: 4-x"},         {"2026-4a-17", "Not an expiration: 2026-4a-17"},
      {"-04-17", "Not an expiration: -04-17"},   {"", "Not an expiration: "},
      {"13-01", "Not a date: 13-01"},            {"13-45", "Not a date: 13-45"},
      {"1345", "Not a date: 1345"},              {"02-30", "Not a date: 02-30"},
      {"2026-02-30", "Not a date: 2026-02-30"},  {"20261301", "Not a date: 20261301"},
      {"260230", "Not a date: 260230"},          {"SPY260230C00500000", "Not a date: SPY260230C00500000"},
      {"19991231", "Not an expiration year: 19991231"},
      {"SPY2404C005", "Not an option name with a date: SPY2404C005"},
      {"SPYABCDEFC00500000", "Not an option name with a date: SPYABCDEFC00500000"},
  };
  // The flag shapes the answer, not what is accepted, so both values must give the same refusal.
  for (const auto& c : cases)
    for (bool cragwall : {false, true}) {
      SCOPED_TRACE(std::string(c.typed) + (cragwall ? " (cragwall)" : ""));
      try {
        expirationDates(c.typed, cragwall, today);
        // Reached when the call returns. The failure is not fatal, so the remaining words are
        // still tried; an exception of another type is not caught here.
        ADD_FAILURE() << "not refused";
      } catch (const velkit::ArgumentError& e) {
        // rfind from position 0 tests the start alone, since the message goes on with the accepted
        // forms, which the next check looks for.
        EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
        EXPECT_NE(std::string(e.what()).find("an expiration is MM-DD"), std::string::npos) << e.what();
      }
    }
}

}  // namespace
