#pragma once
// A scripted broker that records orders placed and cancelled and holds scripted positions and
// open trades made to measure.
#include "support/core_fixture.hpp"

namespace qtest {

class OrdersBroker : public ScriptedBroker {
 public:
  std::vector<std::pair<Contract, Order>> placedOrders;
  std::vector<long long> cancelled;
  std::vector<PortfolioItem> positions;
  bool fillAtOnce = false;  // new orders are filled as soon as they are placed

  std::shared_ptr<Trade> placeOrder(const Contract& c, const Order& o) override;
  std::shared_ptr<Trade> cancelOrder(const Order& o) override;
  std::vector<PortfolioItem> portfolio() override { return positions; }

  // An open trade, kept among the open ones; `statuses` is its log, oldest first.
  std::shared_ptr<Trade> addTrade(const Contract& c, long long orderId, const std::string& action, double qty,
                                  const std::string& type, std::optional<double> lmt, int clientId = 7,
                                  std::vector<std::string> statuses = {"Submitted"}, long long parentId = 0);
  // A held position.
  void hold(const Contract& c, double position, double marketPrice = 0);
};

}  // namespace qtest
