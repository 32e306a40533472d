// The live quote view's row references inside free text.
#include "support/core_fixture.hpp"

namespace qtest {

class QuoteViewTextTest : public CoreTest {};

TEST_F(QuoteViewTextTest, RowReferencesAreReplacedOnlyWhereTheyStartAWord) {
  addRow(stock("AAPL", 1));
  addRow(stock("MSFT", 2));
  struct Case {
    const char* text;
    const char* replaced;
  } cases[] = {
      {":0", "AAPL"},
      {":1 and :0", "MSFT and AAPL"},
      {":1,:0", "MSFT,:0"},          // the second reference does not start a word
      {"09:30", "09:30"},            // a clock time stays
      {"at 09:30 buy :1", "at 09:30 buy MSFT"},
      {":1x :01 :7", ":1x MSFT :7"}, // part of a longer word; a leading zero; a missing row
      {"a  \t:1 ", "a  \tMSFT "},    // white space is kept as it was
      {"\":0\"", "\":0\""},          // inside quotes it does not start a word
      {":", ":"},
  };
  for (const auto& c : cases) EXPECT_EQ(core->quotes().scanStringReplacePositionsWithSymbols(c.text), c.replaced) << c.text;
}

}  // namespace qtest
