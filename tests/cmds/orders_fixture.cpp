/*
 * Builds the core of the order tests on a scripted broker and gives the tests short ways to fill
 * it. SetUp comes before any helper, since they all work through the broker or the core made
 * there. Trades and positions go to the broker, live prices to the core's quote state, and
 * question answers through a hook on the order service.
 */
#include "orders_fixture.hpp"

namespace qtest {

void OrdersTest::SetUp() {
  CmdTest::SetUp();
  auto b = std::make_unique<OrdersBroker>();
  // The raw pointer is taken before the move below hands ownership to the core, so it is valid
  // only while that core lives.
  orders = b.get();
  broker = orders;
  core = std::make_unique<AppCore>(ioc.get_executor(), std::move(b), AppCore::Options{7, ":memory:"});
  cmds::attach(*core, *dispatch);
}

std::shared_ptr<Trade> OrdersTest::trade(const Contract& c, long long orderId, const std::string& action, double qty,
                                         const std::string& type, std::optional<double> lmt, int clientId,
                                         std::vector<std::string> statuses, long long parentId) {
  return orders->addTrade(c, orderId, action, qty, type, lmt, clientId, std::move(statuses), parentId);
}

void OrdersTest::answerWith(Value answer) {
  core->orders().qaskSource = [this, answer](std::vector<Question> qs) -> asio::awaitable<Value> {
    asked.push_back(std::move(qs));
    co_return answer;
  };
}

std::shared_ptr<QuoteRecord> OrdersTest::liveRow(const Contract& c, std::optional<double> bid,
                                                 std::optional<double> ask, std::optional<double> last) {
  auto& rec = core->quotes().quoteState[core->quotes().addQuoteFromContract(c)];
  rec->ticker->bid = bid;
  rec->ticker->ask = ask;
  rec->ticker->last = last;
  return rec;
}

void OrdersTest::hold(const Contract& c, double position, double marketPrice) {
  orders->hold(c, position, marketPrice);
}

std::vector<long long> OrdersTest::placedIds() const {
  std::vector<long long> ids;
  for (const auto& [c, o] : orders->placedOrders) ids.push_back(o.orderId);
  return ids;
}

}  // namespace qtest
