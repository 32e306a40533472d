#include "orders_fixture.hpp"

namespace qtest {

// This client (7) has: 42 on the AAPL stock, 43 on an AAPL call, 44 attached to 43 and still
// PreSubmitted, 45 attached to 42 and Submitted, 47 on MSFT whose last status is Inactive.
// 46 on AAPL belongs to another client. Row 0 of the live view is MSFT.
class CancelTest : public OrdersTest {
 protected:
  Contract aapl, msft, call;

  void SetUp() override {
    OrdersTest::SetUp();
    aapl = stock("AAPL", 1);
    msft = stock("MSFT", 2);
    call = option("AAPL", "20260417", 230, "C", 101);
    trade(aapl, 42, "BUY", 100, "LMT", 200.0);
    trade(call, 43, "BUY", 2, "LMT", 1.5);
    trade(call, 44, "SELL", 2, "LMT", 3.0, 7, {"PreSubmitted"}, 43);
    trade(aapl, 45, "SELL", 100, "STP", std::nullopt, 7, {"PreSubmitted", "Submitted"}, 42);
    trade(aapl, 46, "BUY", 100, "LMT", 190.0, 1);
    trade(msft, 47, "BUY", 10, "LMT", 300.0, 7, {"Submitted", "Inactive"});
    liveRow(msft, 400.0, 400.1);
  }
};

TEST_F(CancelTest, WordsSelectThisClientsOrders) {
  using Ids = std::vector<long long>;
  struct Case {
    const char* line;
    Ids cancelled;
  } cases[] = {
      {"cancel 42", {42}},
      {"cancel 0042 42", {42}},
      {"cancel 46", {}},  // another client's order
      {"cancel AAPL*", {42, 43, 45}},
      {"cancel aapl*", {}},
      {"cancel AAPL", {42, 45}},
      {"cancel AAPL260417C00230000", {43}},
      {"cancel AAPL??????C*", {43}},
      {"cancel 44", {44}},  // by id an attached order is taken
      {"cancel safe", {42, 43, 47}},  // alone: every parent order of this client
      {"cancel SAFE", {}},            // the word as written, else a pattern
      {"cancel AAPL* safe", {42, 43}},
      {"cancel 44 safe", {}},
      {"cancel 42 AAPL", {42, 42, 45}},
      {"cancel :0", {47}},
      {"cancel :9", {}},
      {"cancel \"\"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    orders->cancelled.clear();
    sink->lines.clear();
    EXPECT_TRUE(run(c.line).is_null());
    EXPECT_EQ(orders->cancelled, c.cancelled);
    EXPECT_EQ(sink->contains("No match for orders cancel!"), c.cancelled.empty());
  }
}

TEST_F(CancelTest, LogsEachOrderItCancels) {
  run("cancel 42 AAPL");
  ASSERT_EQ(sink->lines.size(), 3u);
  EXPECT_EQ(sink->lines[0].rfind("info|[1 of 3] Matched order to cancel: Order(orderId=42,", 0), 0u) << sink->lines[0];
  EXPECT_EQ(sink->lines[2].rfind("info|[3 of 3] Matched order to cancel: Order(orderId=45,", 0), 0u) << sink->lines[2];

  sink->lines.clear();
  run("cancel 46 AAPL?");
  EXPECT_EQ(sink->lines, std::vector<std::string>{"error|[{46, 'AAPL?'}] No match for orders cancel!"});
}

TEST_F(CancelTest, ThePickerOffersThisClientsLiveOrders) {
  answerWith(Value{{"Orders to Cancel", {1, 3}}});
  EXPECT_TRUE(run("cancel").is_null());
  ASSERT_EQ(asked.size(), 1u);
  ASSERT_EQ(asked[0].size(), 1u);
  const Question& q = asked[0][0];
  EXPECT_EQ(q.kind, Question::Kind::Checkbox);
  EXPECT_EQ(q.label, "Orders to Cancel");
  std::vector<std::string> titles;
  for (const auto& [title, value] : q.choices) titles.push_back(title);
  EXPECT_EQ(titles, (std::vector<std::string>{
                        "[42] BUY AAPL   LMT (100 * $200.00) == $20,000.00 status:Submitted events:1",
                        "[45] SELL AAPL   STP (100 * $0.00) == $0.00 status:Submitted events:2",
                        "[43] BUY AAPL260417C00230000   LMT (2 * $1.50) == $300.00 status:Submitted events:1",
                        "[44] SELL AAPL260417C00230000   LMT (2 * $3.00) == $600.00 status:PreSubmitted events:1",
                    }));
  EXPECT_EQ(orders->cancelled, (std::vector<long long>{45, 44}));  // in the order the answer lists them
}

TEST_F(CancelTest, AnAbandonedOrEmptyPickCancelsNothing) {
  answerWith(false);
  run("cancel");
  EXPECT_EQ(sink->lines, std::vector<std::string>{"info|Cancel canceled by user cancelling"});
  // A picker that could not be shown (its refusal is logged where it was refused) was abandoned
  // by nobody.
  answerWith(nullptr);
  sink->lines.clear();
  run("cancel");
  EXPECT_EQ(sink->lines, std::vector<std::string>{});
  answerWith(Value{{"Orders to Cancel", Value::array()}});
  sink->lines.clear();
  run("cancel");
  EXPECT_EQ(sink->lines, std::vector<std::string>{"error|[set()] No match for orders cancel!"});
  EXPECT_TRUE(orders->cancelled.empty());
}

// A spread is offered by its legs' names (qualified before the picker is shown) and valued with
// its legs' multiplier.
TEST_F(CancelTest, ThePickerNamesAndValuesSpreadsByTheirLegs) {
  Contract call240 = option("AAPL", "20260417", 240, "C", 102);
  trade(spread({call, call240}), 50, "BUY", 1, "LMT", 0.33);
  EXPECT_FALSE(core->contracts().cached(call.conId));
  answerWith(false);
  run("cancel");
  ASSERT_EQ(asked.size(), 1u);
  std::vector<std::string> spreads;
  for (const auto& [title, value] : asked[0][0].choices)
    if (title.rfind("[50]", 0) == 0) spreads.push_back(title);
  EXPECT_EQ(spreads, std::vector<std::string>{"[50] BUY BUY 1 AAPL260417C00230000 SELL 1 AAPL260417C00240000   LMT "
                                              "(1 * $0.33) == $33.00 status:Submitted events:1"});
}

}  // namespace qtest
