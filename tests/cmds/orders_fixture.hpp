#pragma once
// Fixture of the order commands: the orders broker and scripted answers to console questions.
#include "fixture.hpp"
#include "support/orders_broker.hpp"

namespace qtest {

class OrdersTest : public CmdTest {
 protected:
  OrdersBroker* orders = nullptr;
  std::vector<std::vector<Question>> asked;  // the questions of every qask

  void SetUp() override;

  // An open trade; `statuses` is its log, oldest first.
  std::shared_ptr<Trade> trade(const Contract& c, long long orderId, const std::string& action, double qty,
                               const std::string& type, std::optional<double> lmt, int clientId = 7,
                               std::vector<std::string> statuses = {"Submitted"}, long long parentId = 0);
  // Questions are answered with `answer` (recorded in `asked`).
  void answerWith(Value answer);
  // A live row with the given sides (and last price).
  std::shared_ptr<QuoteRecord> liveRow(const Contract& c, std::optional<double> bid, std::optional<double> ask,
                                       std::optional<double> last = std::nullopt);
  void hold(const Contract& c, double position, double marketPrice = 0);
  std::vector<long long> placedIds() const;
};

}  // namespace qtest
