#pragma once
// Fixture of the portfolio views: a scripted broker that also holds portfolio items, fills,
// P&L subscriptions and account values, and captured printed tables.
#include "fixture.hpp"
#include "velkit/table/frame.hpp"

namespace qtest {

class PortfolioBroker : public ScriptedBroker {
 public:
  std::vector<PortfolioItem> items;
  std::vector<Fill> fillList;
  std::vector<AccountValue> values;
  std::vector<long long> pnlRequests;       // contract ids of reqPnLSingle calls
  std::map<long long, std::shared_ptr<PnLSingle>> pnl;  // answered by reqPnLSingle
  int executionRequests = 0;

  std::vector<PortfolioItem> portfolio() override { return items; }
  std::vector<Fill> fills() override { return fillList; }
  asio::awaitable<std::vector<Fill>> reqExecutionsAsync() override {
    ++executionRequests;
    co_return fillList;
  }
  std::shared_ptr<PnLSingle> reqPnLSingle(const std::string& account, const std::string&, long long conId) override {
    pnlRequests.push_back(conId);
    auto& p = pnl[conId];
    if (!p) {
      p = std::make_shared<PnLSingle>();
      p->account = account;
      p->conId = conId;
    }
    return p;
  }
  std::vector<AccountValue> accountSummary() override { return values; }
};

class PortfolioTest : public CmdTest {
 protected:
  PortfolioBroker* pb = nullptr;
  velkit::FrameCapture frames;

  void SetUp() override {
    CmdTest::SetUp();
    auto b = std::make_unique<PortfolioBroker>();
    pb = b.get();
    broker = pb;
    core = std::make_unique<AppCore>(ioc.get_executor(), std::move(b), AppCore::Options{7, ":memory:"});
    dispatch = std::make_unique<cmds::Dispatch>(cmds::loadCommandPackage());
    cmds::attach(*core, *dispatch);
  }

  // Log lines at one level ("info", "warning", "error"), texts only.
  std::vector<std::string> logged(const std::string& level) const {
    std::vector<std::string> out;
    for (const auto& l : sink->lines)
      if (l.rfind(level + "|", 0) == 0) out.push_back(l.substr(level.size() + 1));
    return out;
  }

  // An open trade on a contract.
  std::shared_ptr<Trade> trade(const Contract& c, const std::string& action, double qty, const std::string& type,
                               std::optional<double> lmt, std::optional<double> aux = std::nullopt,
                               long long orderId = 1) {
    auto t = openTrade(c, orderId, action, qty, type, lmt, 7);
    t->order.auxPrice = aux;
    t->orderStatus.remaining = qty;
    t->log.push_back({eastern(2026, 4, 10, 9, 45), "Submitted", ""});
    pb->open.push_back(t);
    return t;
  }
};

}  // namespace qtest
