/*
 * Runs the modify command against a fake broker holding resting orders, and checks the returned
 * value, the log lines in sink and the orders that reached placedOrders. Changes come either from
 * the typed line or, when no order is named, from answers to a picker. Failures surface in three
 * ways: unreadable words throw, refused typed changes return an error value with a reason, and
 * broker failures or bad picker answers are logged and return null. Tests that need a misbehaving
 * broker replace the core, and must then attach the commands again and recreate any trade they
 * use.
 */
#include "orders_fixture.hpp"
#include "velkit/pyfmt/pyfmt.hpp"

namespace qtest {

class ModifyTest : public OrdersTest {
 protected:
  Contract aapl, spyCall;
  std::shared_ptr<Trade> limit, stopLimit;

  void SetUp() override {
    OrdersTest::SetUp();
    aapl = stock("AAPL", 1);
    spyCall = option("SPY", "20260417", 600, "C", 601);
    limit = trade(aapl, 5, "BUY", 100, "LMT", 150.0);
    stopLimit = trade(aapl, 6, "SELL", 50, "STP LMT", 140.0);
    // The trade helper is given only the limit price, so the stop price is set on the order
    // afterwards.
    stopLimit->order.auxPrice = 141.0;
  }

  // Call this only once something has been placed: back() on an empty vector is undefined. The
  // reference is also invalidated when a later placement makes the vector grow.
  const Order& lastPlaced() const { return orders->placedOrders.back().second; }
};

TEST_F(ModifyTest, WithoutChangesAnswersTheOrderAsItStands) {
  Value summary{{"order_id", 5}, {"symbol", "AAPL"}, {"action", "BUY"},  {"quantity", 100.0},
                {"price", 150.0}, {"stop", nullptr},  {"order_type", "LMT"}, {"status", "Submitted"}};
  // A marker with no number after it counts as no change, so all three lines only query the order.
  for (const char* line : {"modify 5", "modify 5 @", "modify 5 -"}) {
    SCOPED_TRACE(line);
    EXPECT_EQ(run(line), summary);
  }
  EXPECT_TRUE(orders->placedOrders.empty());
  EXPECT_TRUE(sink->lines.empty());
}

// A typed change that is no positive number is an error, never a change silently left out.
TEST_F(ModifyTest, ChangesThatAreNoPositiveNumberAreErrors) {
  for (const char* line : {"modify 5 @ 0", "modify 5 - -5", "modify 5 -150", "modify 5 nan", "modify 5 @ -5",
                           "modify 5 0", "modify 5 -1e308", "modify 5 @ inf"}) {
    SCOPED_TRACE(line);
    // The throw also settles how -150 is read: taken as a stop price, it would get the refusal
    // value that a limit order gives for stops, not an exception.
    EXPECT_THROW(run(line), velkit::ValueError);
  }
  EXPECT_TRUE(orders->placedOrders.empty());
}

TEST_F(ModifyTest, TypedChangesAreSubmitted) {
  // The expected fields describe the whole order after the change, including what was not typed.
  // When a price or quantity is given twice the last one wins: @ 10 @ 11 gives 11, and 100 200
  // gives 200.
  struct Case {
    const char* line;
    long long id;
    std::optional<double> lmt, aux;
    double qty;
  } cases[] = {
      {"modify 5 @ 155.1", 5, 155.1, std::nullopt, 100},
      {"modify 5 @ 10 @ 11", 5, 11.0, std::nullopt, 100},
      {"modify 5 100 200", 5, 150.0, std::nullopt, 200},
      {"modify 6 @ 155.00 - 150.00 200", 6, 155.0, 150.0, 200},
      {"modify 6 - 139.994", 6, 140.0, 139.994, 50},  // not moved: the broker judges its tick
  };
  // These are copies by value, so they keep the original prices and quantities while the cases
  // change the resting orders.
  const Order limitAsPlaced = limit->order, stopLimitAsPlaced = stopLimit->order;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    limit->order = limitAsPlaced;  // the broker changes the resting order in place
    stopLimit->order = stopLimitAsPlaced;
    // Both ids are equal because the change is submitted under the existing order id and does not
    // create a second order.
    EXPECT_EQ(run(c.line), (Value{{"order_id", c.id}, {"new_order_id", c.id}, {"status", "modified"}}));
    const Order& o = lastPlaced();
    EXPECT_EQ(o.orderId, c.id);
    EXPECT_EQ(o.lmtPrice, c.lmt);
    EXPECT_EQ(o.auxPrice, c.aux);
    EXPECT_EQ(o.totalQuantity, c.qty);
  }
  // The typed decimal goes out, not a binary neighbour of it.
  run("modify 5 @ 155.1");
  EXPECT_EQ(velkit::pyRepr(*lastPlaced().lmtPrice), "155.1");
  EXPECT_TRUE(sink->contains("info|Submitting order update: "));
  EXPECT_TRUE(sink->contains("info|Updated: Trade("));
}

TEST_F(ModifyTest, UnknownOrdersAndRefusedChangesSubmitNothing) {
  // An unknown id gives a bare error, without the success and reason fields that a refused change
  // carries.
  EXPECT_EQ(run("modify 999999 1.0"), (Value{{"error", "Order 999999 not found"}}));
  EXPECT_TRUE(sink->contains("error|Order [999999] not found!"));

  // A stop on a plain limit order, a quantity below what was filled, an order no longer open.
  limit->orderStatus.filled = 60;
  // Both lines parse correctly and name an open order, so they are refused by the order's own
  // state: its type allows no stop, and 50 is less than the 60 already filled.
  struct Refused {
    const char* line;
    const char* reason;
  } refused[] = {{"modify 5 - 149", "a LMT order has no stop price"}, {"modify 5 50", "60 are already filled"}};
  for (const auto& c : refused) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(run(c.line), (Value{{"success", false}, {"error", "Failed to modify order 5"}, {"reason", c.reason}}));
    EXPECT_TRUE(sink->contains(std::string("error|Failed to modify order [5]: ") + c.reason));
  }
  EXPECT_TRUE(orders->placedOrders.empty());

  // Words that are no numbers fail before any trade is looked up.
  for (const char* line : {"modify abc", "modify 5 x", "modify @ 5", "modify 150.5"}) {
    SCOPED_TRACE(line);
    EXPECT_THROW(run(line), velkit::ValueError);
  }
  // An id beyond the whole numbers an order id holds names the range.
  try {
    run("modify 99999999999999999999 @ 1");
    ADD_FAILURE() << "accepted";
  } catch (const velkit::ValueError& e) {
    EXPECT_EQ(std::string(e.what()), "invalid value for order id: '99999999999999999999' (expected a whole number "
                                     "from -9223372036854775808 to 9223372036854775807)");
  }
  EXPECT_TRUE(orders->placedOrders.empty());
}

// Order 8 belongs to another client and order 9 has gone Inactive. Naming the id reaches both,
// although the picker leaves both out.
TEST_F(ModifyTest, DirectModeFindsEveryOpenOrder) {
  trade(aapl, 8, "BUY", 1, "LMT", 100.0, /*clientId=*/3);
  trade(aapl, 9, "BUY", 1, "LMT", 100.0, 7, {"Submitted", "Inactive"});
  EXPECT_EQ(run("modify 8 @ 101")["status"], "modified");
  EXPECT_EQ(run("modify 9 @ 101")["status"], "modified");
}

// The order checks may wait on a snapshot of the quote: an order that filled meanwhile is read
// again after the wait, and the change is refused with the reason instead of reported made.
TEST_F(ModifyTest, AChangeToAnOrderThatFilledWhileItWasCheckedIsRefused) {
  // The override changes the trades before its quote is returned, which places the fill inside the
  // command's wait. It still returns a usable bid and ask around 150, so the refusal comes from
  // the fill and not from a missing price.
  struct FillsWhileAsked : OrdersBroker {
    asio::awaitable<std::optional<Ticker>> reqSnapshotAsync(Contract c) override {
      for (auto& t : open) {
        t->orderStatus.status = "Filled";
        t->orderStatus.filled = t->order.totalQuantity;
        t->orderStatus.remaining = 0;
        t->log.push_back({{}, "Filled", "", 0});
      }
      Ticker quote;
      quote.contract = c;
      quote.bid = 149.0;
      quote.ask = 151.0;
      co_return quote;
    }
  };
  auto b = std::make_unique<FillsWhileAsked>();
  // The raw pointer has to be taken before b is moved into the core, which leaves b null. The
  // fixture's pointers must follow the new broker, or later checks would look at the old one.
  orders = b.get();
  broker = orders;
  core = std::make_unique<AppCore>(ioc.get_executor(), std::move(b), AppCore::Options{7, ":memory:"});
  // The commands were attached to the previous core, so they are attached again to act on this
  // one.
  cmds::attach(*core, *dispatch);
  // Order 5 is created anew because the one from SetUp was registered with the broker just
  // replaced.
  trade(aapl, 5, "BUY", 100, "LMT", 150.0);
  EXPECT_EQ(run("modify 5 @ 151"), (Value{{"success", false},
                                          {"error", "Failed to modify order 5"},
                                          {"reason", "the order is no longer open"}}));
  EXPECT_TRUE(orders->placedOrders.empty());
  // The log must not claim an update that never went out.
  EXPECT_FALSE(sink->contains("Updated"));
}

TEST_F(ModifyTest, AFailingBrokerIsLogged) {
  struct Failing : OrdersBroker {
    std::shared_ptr<Trade> placeOrder(const Contract&, const Order&) override {
      throw velkit::ValueError("connection lost");
    }
  };
  auto b = std::make_unique<Failing>();
  orders = b.get();
  broker = orders;
  core = std::make_unique<AppCore>(ioc.get_executor(), std::move(b), AppCore::Options{7, ":memory:"});
  cmds::attach(*core, *dispatch);
  trade(aapl, 5, "BUY", 100, "LMT", 150.0);
  // The broker throws the same type as an unreadable word does, but here it is caught and logged,
  // and the command returns null.
  EXPECT_TRUE(run("modify 5 @ 151").is_null());
  EXPECT_TRUE(sink->contains("error|[AAPL] Failed to update?"));
  EXPECT_TRUE(sink->contains("connection lost"));
}

TEST_F(ModifyTest, AFailureBeforeTheOrderIsFoundIsLogged) {
  // Fails while the open trades are being read, before any contract is known, so the log line
  // names the order id instead of a symbol. No trade is needed, since the lookup never returns
  // one.
  struct Unreadable : OrdersBroker {
    std::vector<std::shared_ptr<Trade>> openTrades() override { throw velkit::ValueError("not connected"); }
  };
  auto b = std::make_unique<Unreadable>();
  orders = b.get();
  broker = orders;
  core = std::make_unique<AppCore>(ioc.get_executor(), std::move(b), AppCore::Options{7, ":memory:"});
  cmds::attach(*core, *dispatch);
  EXPECT_TRUE(run("modify 5 @ 151").is_null());
  EXPECT_TRUE(sink->contains("error|Order [5] could not be looked up"));
  EXPECT_TRUE(sink->contains("not connected"));
  EXPECT_TRUE(orders->placedOrders.empty());
}

class ModifyQuestionsTest : public ModifyTest {
 protected:
  // Builds the picker's answer. The keys have to match the question labels exactly, i is a
  // position in the sorted choices and not an order id, and an empty string leaves that field
  // unchanged.
  Value pick(std::size_t i, Value lmt, Value stp, Value qty) {
    return Value{{"Current Order", i}, {"New Limit Price", lmt}, {"New Stop Price", stp}, {"New Quantity", qty}};
  }
};

TEST_F(ModifyQuestionsTest, OffersThisClientsLiveOrdersSorted) {
  trade(spyCall, 7, "BUY", 2, "LMT", 1.5);
  trade(aapl, 8, "BUY", 1, "LMT", 100.0, /*clientId=*/3);
  trade(aapl, 9, "BUY", 1, "LMT", 100.0, 7, {"Submitted", "Inactive"});
  // false stands for a user who cancels the picker, as opposed to nullptr, which stands for a
  // picker that was never shown.
  answerWith(false);
  // Id 0 names no order and opens the picker, as modify without arguments does.
  EXPECT_TRUE(run("modify 0 @ 10").is_null());
  ASSERT_EQ(asked.size(), 1u);
  const auto& qs = asked[0];
  ASSERT_EQ(qs.size(), 4u);
  EXPECT_EQ(qs[0].label, "Current Order");
  EXPECT_EQ(qs[0].kind, Question::Kind::Select);
  for (std::size_t i = 1; i < 4; ++i) EXPECT_EQ(qs[i].kind, Question::Kind::Text);
  EXPECT_EQ(qs[1].label, "New Limit Price");
  EXPECT_EQ(qs[2].label, "New Stop Price");
  EXPECT_EQ(qs[3].label, "New Quantity");
  std::vector<std::string> titles;
  for (const auto& [title, value] : qs[0].choices) titles.push_back(title);
  // Orders 8 and 9 are absent. The symbol outranks the side in the sorting: both AAPL orders come
  // before the SPY one, though BUY 2 would precede SELL 50 as plain text. An order without a stop
  // shows aux as $0.00.
  EXPECT_EQ(titles, (std::vector<std::string>{
                        "BUY  100    -> AAPL LMT DAY lmt:$150.00  aux:$0.00    status:Submitted events:1",
                        "SELL 50     -> AAPL STP LMT DAY lmt:$140.00  aux:$141.00  status:Submitted events:1",
                        "BUY  2      -> SPY260417C00600000 LMT DAY lmt:$1.50    aux:$0.00    status:Submitted events:1",
                    }));
  EXPECT_TRUE(sink->contains("info|User canceled modification request"));
  EXPECT_TRUE(orders->placedOrders.empty());
}

// A picker that could not be shown (its refusal is logged where it was refused) was abandoned by
// nobody.
TEST_F(ModifyQuestionsTest, ARefusedPickerIsNoCancel) {
  trade(spyCall, 7, "BUY", 2, "LMT", 1.5);
  answerWith(nullptr);
  // The result is null, as for a cancel, so only the log tells the two apart.
  EXPECT_TRUE(run("modify 0 @ 10").is_null());
  EXPECT_FALSE(sink->contains("info|User canceled modification request"));
  EXPECT_TRUE(orders->placedOrders.empty());
}

// A spread is offered by its legs' names, qualified before the picker is shown.
TEST_F(ModifyQuestionsTest, SpreadsAreOfferedByTheirLegs) {
  Contract spyCall610 = option("SPY", "20260417", 610, "C", 602);
  trade(spread({spyCall, spyCall610}), 10, "BUY", 1, "LMT", 0.33);
  answerWith(false);
  run("modify");
  ASSERT_EQ(asked.size(), 1u);
  std::vector<std::string> titles;
  for (const auto& [title, value] : asked[0][0].choices) titles.push_back(title);
  // Two orders come from SetUp and the spread is the third, sorted after AAPL.
  ASSERT_EQ(titles.size(), 3u);
  EXPECT_EQ(titles.back(),
            "BUY  1      -> BUY 1 SPY260417C00600000 SELL 1 SPY260417C00610000 LMT DAY lmt:$0.33    aux:$0.00    "
            "status:Submitted events:1");
}

TEST_F(ModifyQuestionsTest, AnswersBecomeChanges) {
  // Choice 0 is order 5. Only the quantity is answered, so the limit price must go out again as
  // 150.
  answerWith(pick(0, "", "", "300"));
  EXPECT_TRUE(run("modify").is_null());
  ASSERT_EQ(orders->placedOrders.size(), 1u);
  EXPECT_EQ(lastPlaced().totalQuantity, 300);
  EXPECT_EQ(lastPlaced().lmtPrice, 150.0);

  // Choice 1 is the stop limit order with id 6, which accepts a new stop as well as a new limit.
  answerWith(pick(1, "155.1", "150", ""));
  run("modify");
  EXPECT_EQ(lastPlaced().orderId, 6);
  EXPECT_EQ(lastPlaced().lmtPrice, 155.1);
  EXPECT_EQ(lastPlaced().auxPrice, 150.0);

  // No value answered: nothing happens, nothing is logged.
  sink->lines.clear();
  answerWith(pick(0, "", "", ""));
  run("modify");
  // Still the two placements made above, so the empty answer added none.
  EXPECT_EQ(orders->placedOrders.size(), 2u);
  EXPECT_TRUE(sink->lines.empty());
}

TEST_F(ModifyQuestionsTest, FailuresAfterTheChoiceAreLogged) {
  // The first answer puts a stop on a plain limit order, the second gives a price that is no
  // number. Typed on the line these would return a reason or throw. After the picker both are
  // logged under the chosen symbol and return null.
  for (Value answer : {pick(0, "", "149", ""), pick(0, "cheap", "", "")}) {
    // Cleared on each pass so that the second answer cannot pass on the line logged for the first.
    sink->lines.clear();
    answerWith(answer);
    EXPECT_TRUE(run("modify").is_null());
    EXPECT_TRUE(sink->contains("error|[AAPL] Failed to update?")) << answer.dump();
  }
  EXPECT_TRUE(orders->placedOrders.empty());
}

}  // namespace qtest
