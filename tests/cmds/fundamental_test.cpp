// fundamental: the broker's fundamental reports, passed through unread.
#include <pugixml.hpp>

#include "sim_fixture.hpp"
#include "velkit/errors.hpp"

namespace qtest {

namespace {

// The order counts, because the refusal answers this array as valid_types and the comparison is
// element by element.
const Value kValidTypes = Value::array(
    {"ReportsFinSummary", "ReportsOwnership", "ReportSnapshot", "ReportsFinStatements", "RESC", "CalendarReport"});

// The scripted broker answers a small tag made from the request itself, so the returned data shows
// which report type and which contract id reached it. Tests that need an empty report or a failure
// replace this function.
class FundamentalTest : public CmdTest {
 protected:
  Contract aapl;
  void SetUp() override {
    CmdTest::SetUp();
    aapl = stock("AAPL", 265598);
    broker->fundamental = [](const Contract& c, const std::string& type) {
      return "<" + type + " conId=\"" + std::to_string(c.conId) + "\"/>";
    };
  }
};

}  // namespace

// Both words, the default report and a named one: the contract qualified from the name as typed,
// the report word passed unchanged, the answer passed through.
TEST_F(FundamentalTest, AnswersTheBrokersReport) {
  // The symbol column is the word as typed, since the answer and the log lines keep its case: aapl
  // stays aapl.
  struct Case {
    std::string line, symbol, type;
  } cases[] = {
      {"fundamental AAPL", "AAPL", "ReportSnapshot"},
      {"fund AAPL", "AAPL", "ReportSnapshot"},
      {"fundamental AAPL RESC", "AAPL", "RESC"},
      {"fund aapl CalendarReport", "aapl", "CalendarReport"},
  };
  for (const auto& c : cases) {
    // Both records are emptied for each case, so the count of one call and the exact log lines
    // below belong to this run alone.
    sink->lines.clear();
    broker->fundamentalCalls.clear();
    Value want{{"symbol", c.symbol},
               {"report_type", c.type},
               {"data", "<" + c.type + " conId=\"265598\"/>"},
               {"count", 1}};
    EXPECT_EQ(run(c.line), want) << c.line;
    ASSERT_EQ(broker->fundamentalCalls.size(), 1u) << c.line;
    EXPECT_EQ(broker->fundamentalCalls[0].first.conId, 265598);
    EXPECT_EQ(broker->fundamentalCalls[0].second, c.type);
    // The 18 is the length of the tag around the type: 1 for "<", 8 for the space and conId=", 6
    // for the digits of 265598 and 3 for the closing "/>. RESC therefore gives 4 + 18 = 22 bytes.
    EXPECT_EQ(sink->lines, (std::vector<std::string>{
                               "info|[" + c.symbol + "] Requesting fundamental data: " + c.type,
                               "info|[" + c.symbol + "] Received " + std::to_string(c.type.size() + 18) +
                                   " bytes of fundamental data",
                           }))
        << c.line;
  }
  // The last case typed aapl, yet the contract sent for qualification carries AAPL: the contract
  // gets the upper-case symbol while the answer keeps the typed one.
  EXPECT_EQ(scripted->qualifyCalls.back().first.at(0).symbol, "AAPL");
  EXPECT_EQ(scripted->qualifyCalls.back().second, false);
  EXPECT_NE(run("help").get<std::string>().find("  fundamental, fund "), std::string::npos);
}

// A word that is not one of the six exactly is refused before any contract is made.
TEST_F(FundamentalTest, RefusesAnUnknownReportWord) {
  // The match is exact: lower case, an extra character and a leading space are each refused. The
  // quotes in the line keep that space from being lost when the words are split.
  for (std::string word : {"resc", "RESC2", " RESC", "bogus"}) {
    sink->lines.clear();
    Value want{{"error", "Invalid report type: " + word}, {"valid_types", kValidTypes}, {"count", 0}};
    EXPECT_EQ(run("fundamental AAPL \"" + word + "\""), want) << word;
    EXPECT_EQ(sink->lines,
              (std::vector<std::string>{"error|Invalid report type: " + word +
                                        ". Valid types: [\"ReportsFinSummary\", \"ReportsOwnership\", "
                                        "\"ReportSnapshot\", \"ReportsFinStatements\", \"RESC\", \"CalendarReport\"]"}));
  }
  // These two are read after the loop, so they cover all four refused words.
  EXPECT_TRUE(scripted->qualifyCalls.empty());
  EXPECT_TRUE(broker->fundamentalCalls.empty());
}

// The checks before the request, in order; each ends the run with its error map and one log line.
TEST_F(FundamentalTest, ChecksBeforeTheRequest) {
  // This contract has a symbol but no id, so it gets past qualification and is stopped only by the
  // conId check.
  Contract noId = Stock("AAPL");
  struct Case {
    std::string line;
    // A value here sets the scripted qualification answer for the case; nullopt sets none. An
    // empty list is refused, and so is a list whose first entry is missing, even though a good
    // aapl follows it.
    std::optional<Scripted::Answers> qualified;
    Value want;
    std::string log;
  } cases[] = {
      {"fundamental \"\" bogus", std::nullopt, Value{{"error", "No symbol provided"}, {"count", 0}},
       "error|No symbol provided"},
      {"fundamental NOPE", std::nullopt, Value{{"error", "Could not qualify contract for NOPE"}, {"count", 0}},
       "error|Could not qualify contract for symbol: NOPE"},
      {"fundamental aapl", Scripted::Answers{},
       Value{{"error", "Could not qualify contract for aapl"}, {"count", 0}},
       "error|Could not qualify contract for symbol: aapl"},
      {"fundamental AAPL", Scripted::Answers{std::nullopt, aapl},
       Value{{"error", "Could not qualify contract for AAPL"}, {"count", 0}},
       "error|Could not qualify contract for symbol: AAPL"},
      {"fundamental AAPL", Scripted::Answers{noId}, Value{{"error", "Contract has no conId"}, {"count", 0}},
       "error|Contract has no conId: " + toValue(noId).dump()},
      {"fundamental \"AAPL MSFT\"", std::nullopt,
       Value{{"error", "Could not qualify contract for AAPL MSFT"}, {"count", 0}},
       "error|Could not qualify contract for symbol: AAPL MSFT"},
  };
  for (const auto& c : cases) {
    sink->lines.clear();
    // This is assigned in each round, also when it is nullopt, so a special answer does not leak
    // into the next case.
    scripted->qualifyAnswer = c.qualified;
    EXPECT_EQ(run(c.line), c.want) << c.line;
    EXPECT_EQ(sink->lines, std::vector<std::string>{c.log}) << c.line;
  }
  // No case may have reached the broker, whichever check stopped it.
  EXPECT_TRUE(broker->fundamentalCalls.empty());
}

// An empty report is still a report; a refusal of the broker becomes the error map.
TEST_F(FundamentalTest, EmptyReportsAndBrokerFailures) {
  // Success is judged by the request having been answered and not by the length of the report, so
  // empty data still counts 1.
  broker->fundamental = [](const Contract&, const std::string&) { return std::string(); };
  EXPECT_EQ(run("fund AAPL"), (Value{{"symbol", "AAPL"}, {"report_type", "ReportSnapshot"}, {"data", ""}, {"count", 1}}));
  EXPECT_EQ(sink->lines.back(), "info|[AAPL] Received 0 bytes of fundamental data");

  sink->lines.clear();
  broker->fundamental = [](const Contract&, const std::string&) -> std::string {
    throw velkit::ValueError("Error 430: not available");
  };
  // A failure during the request names the symbol and report type in its error map, unlike the
  // earlier checks, which answer only the error and the count.
  EXPECT_EQ(run("fundamental AAPL ReportsOwnership"),
            (Value{{"error", "Error 430: not available"},
                   {"symbol", "AAPL"},
                   {"report_type", "ReportsOwnership"},
                   {"count", 0}}));
  EXPECT_EQ(sink->lines, (std::vector<std::string>{"info|[AAPL] Requesting fundamental data: ReportsOwnership",
                                                   "error|Error fetching fundamental data: Error 430: not available"}));

  // A cancellation while the broker works is no error map: it ends the run.
  sink->lines.clear();
  broker->fundamental = [](const Contract&, const std::string&) -> std::string {
    throw boost::system::system_error(asio::error::operation_aborted);
  };
  // The exception is caught by hand so that its code can be checked too: it must arrive as
  // operation_aborted, not wrapped in another error.
  try {
    run("fundamental AAPL");
    ADD_FAILURE() << "the cancellation was swallowed";
  } catch (const boost::system::system_error& e) {
    EXPECT_EQ(e.code(), asio::error::operation_aborted);
  }
  // Only the request line is logged. An error line here would mean that the cancellation had been
  // handled like a broker failure.
  EXPECT_EQ(sink->lines, std::vector<std::string>{"info|[AAPL] Requesting fundamental data: ReportSnapshot"});
}

// On the simulated broker every report kind is a well-formed XML document about the stock,
// the same on every request and different from another stock's.
TEST_F(SimCmdTest, FundamentalReportsOnTheSimulator) {
  // The root element often differs from the report word, as with RESC, whose document starts with
  // REPORT, so the pairs are spelled out.
  struct Case {
    std::string type, root;
  } cases[] = {
      {"ReportsFinSummary", "FinancialSummary"}, {"ReportsOwnership", "OwnershipDetails"},
      {"ReportSnapshot", "ReportSnapshot"},      {"ReportsFinStatements", "ReportFinancialStatements"},
      {"RESC", "REPORT"},                        {"CalendarReport", "Calendar"},
  };
  for (const auto& c : cases) {
    Value r = run("fundamental AAPL " + c.type);
    // The default of -1 makes an answer without a count fail this check with the dump shown,
    // instead of throwing on a missing key.
    ASSERT_EQ(r.value("count", -1), 1) << r.dump();
    EXPECT_EQ(r["symbol"], "AAPL");
    EXPECT_EQ(r["report_type"], c.type);
    std::string xml = r["data"].get<std::string>();
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(xml.c_str())) << c.type;
    EXPECT_EQ(std::string(doc.document_element().name()), c.root);
    // The query needs a CoID element of type Ticker whose text is exactly AAPL, at any depth, so
    // it holds for all six document layouts.
    EXPECT_TRUE(doc.select_node("//CoID[@Type='Ticker'][text()='AAPL']")) << c.type;
    // The second request uses the other command word, so this also shows that fund and fundamental
    // give the same text.
    EXPECT_EQ(run("fund AAPL " + c.type)["data"], xml) << c.type;
    EXPECT_NE(run("fund MSFT " + c.type)["data"], xml) << c.type;
  }
  Value snapshot = run("fundamental AAPL");
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(snapshot["data"].get<std::string>().c_str()));
  // If the ratio were missing, pugixml would give an empty node that reads as 0, so the check for
  // more than zero also proves that the element exists.
  double price = doc.select_node("//Ratio[@FieldName='NPRICE']").node().text().as_double();
  EXPECT_GT(price, 0);

  // The answer keeps the symbol as typed, I:SPX, while the broker's message names the contract's
  // own symbol, SPX. The index qualifies and is refused only at the request, whereas ZZZZ already
  // fails at qualification.
  EXPECT_EQ(run("fundamental I:SPX"), (Value{{"error", "Error 430: fundamentals data is not available for SPX"},
                                            {"symbol", "I:SPX"},
                                          {"report_type", "ReportSnapshot"},
                                          {"count", 0}}));
  EXPECT_EQ(run("fundamental ZZZZ").value("error", ""), "Could not qualify contract for ZZZZ");
}

}  // namespace qtest
