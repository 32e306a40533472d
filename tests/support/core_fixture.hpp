#pragma once
// Test fixture for the core: a core over a scripted broker, contract answers and quote rows a
// test may script, a pinned clock and captured log lines.
#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <functional>
#include <map>
#include <mutex>

#include "quorvane/core/app_core.hpp"
#include "quorvane/core/broker.hpp"
#include "quorvane/core/contracts.hpp"
#include "quorvane/core/instruments.hpp"
#include "quorvane/core/order_services.hpp"
#include "quorvane/core/quote_view.hpp"
#include "quorvane/core/session_values.hpp"
#include "quorvane/core/tasks.hpp"
#include "support/loop_until.hpp"
#include "velkit/clock.hpp"

namespace qtest {

using namespace quorvane;
namespace asio = boost::asio;

// A broker whose answers the test scripts: known contracts by name, chains per month, open trades.
class ScriptedBroker : public Broker {
 public:
  std::vector<Contract> known;                    // qualified contracts it can resolve
  std::vector<ContractDetails> details;           // answered by reqContractDetailsAsync when matching
  std::vector<std::shared_ptr<Trade>> open;       // openTrades
  std::vector<std::vector<Contract>> qualifyCalls;
  std::vector<Contract> placed;
  std::vector<AccountValue> summary;              // accountSummary
  std::map<int, std::vector<PriceIncrement>> rules;  // reqMarketRuleAsync by rule id
  std::map<long long, Ticker> snapshots;             // reqSnapshotAsync by contract id; none for others
  std::vector<std::pair<Contract, std::string>> fundamentalCalls;
  std::function<std::string(const Contract&, const std::string&)> fundamental;  // the report (may throw); "" unset

  bool isConnected() const override { return true; }
  void disconnect() override {}
  asio::awaitable<void> connect(int) override { co_return; }
  std::vector<std::string> managedAccounts() const override { return {"DU1"}; }

  static bool matches(const Contract& want, const Contract& c) {
    if (want.conId && want.kind == ContractKind::Plain) return want.conId == c.conId;
    if (want.conId && want.conId != c.conId) return false;
    if (want.symbol != c.symbol) return false;
    if (want.kind != c.kind && want.kind != ContractKind::Plain) return false;
    if (!want.lastTradeDateOrContractMonth.empty() &&
        c.lastTradeDateOrContractMonth.rfind(want.lastTradeDateOrContractMonth, 0) != 0)
      return false;
    if (want.strike != 0 && want.strike != c.strike) return false;
    if (!want.right.empty() && want.right != c.right) return false;
    return true;
  }

  asio::awaitable<std::vector<std::optional<Contract>>> qualifyContractsAsync(std::vector<Contract> cs) override {
    qualifyCalls.push_back(cs);
    std::vector<std::optional<Contract>> out;
    for (const auto& want : cs) {
      std::optional<Contract> hit;
      for (const auto& k : known)
        if (matches(want, k)) {
          hit = k;
          break;
        }
      out.push_back(hit);
    }
    co_return out;
  }
  asio::awaitable<std::vector<ContractDetails>> reqContractDetailsAsync(Contract c) override {
    std::vector<ContractDetails> out;
    Contract probe = c;
    if (auto optionKind = optionKindOf(probe.kind)) probe.kind = *optionKind;  // an underlying stands for its options
    for (const auto& d : details)
      if (matches(probe, d.contract)) out.push_back(d);
    co_return out;
  }
  asio::awaitable<std::vector<PriceIncrement>> reqMarketRuleAsync(int id) override {
    auto it = rules.find(id);
    co_return it == rules.end() ? std::vector<PriceIncrement>{} : it->second;
  }
  std::shared_ptr<Ticker> reqMktData(const Contract& c) override {
    auto t = std::make_shared<Ticker>();
    t->contract = c;
    return t;
  }
  void cancelMktData(const Contract&) override {}
  asio::awaitable<std::optional<Ticker>> reqSnapshotAsync(Contract c) override {
    auto it = snapshots.find(c.conId);
    co_return it == snapshots.end() ? std::nullopt : std::optional<Ticker>(it->second);
  }
  std::shared_ptr<DepthBook> reqMktDepth(const Contract&, int, bool) override { return nullptr; }
  void cancelMktDepth(const Contract&, bool) override {}
  asio::awaitable<std::vector<BarData>> reqHistoricalDataAsync(Contract, std::string, std::string, std::string,
                                                               std::string, bool, bool, double) override {
    co_return std::vector<BarData>{};
  }
  asio::awaitable<std::string> reqFundamentalDataAsync(Contract c, std::string reportType) override {
    fundamentalCalls.emplace_back(c, reportType);
    co_return fundamental ? fundamental(c, reportType) : std::string();
  }
  std::vector<std::shared_ptr<Trade>> openTrades() override { return open; }
  std::vector<std::shared_ptr<Trade>> trades() override { return open; }
  std::shared_ptr<Trade> placeOrder(const Contract& c, const Order& o) override {
    placed.push_back(c);
    auto t = newTrade();
    t->contract = c;
    t->order = o;
    t->orderStatus.status = "Submitted";
    return t;
  }
  std::shared_ptr<Trade> cancelOrder(const Order&) override { return nullptr; }
  std::vector<PortfolioItem> portfolio() override { return {}; }
  std::vector<Fill> fills() override { return {}; }
  std::shared_ptr<PnLSingle> reqPnLSingle(const std::string&, const std::string&, long long) override { return nullptr; }
  std::vector<AccountValue> accountSummary() override { return summary; }
};

// Answers a test may script for the core's contract part and quote view; with nothing scripted
// they act as the broker's own. Every call of the scripted members is recorded.
struct Scripted {
  using Answers = std::vector<std::optional<Contract>>;
  std::vector<std::vector<std::string>> addQuotesCalls;
  std::optional<Answers> addQuotesAnswer;  // answered instead of resolving; rows made for its contracts
  std::function<void()> addQuotesFailure;  // called first when set (may throw)

  std::vector<std::pair<std::vector<Contract>, bool>> qualifyCalls;
  std::function<void()> onQualify;  // side effect while a qualification is pending
  std::optional<Answers> qualifyAnswer;  // answered instead of qualifying

  std::vector<std::pair<Contract, std::vector<std::string>>> fetchCalls;
  std::function<asio::awaitable<Value>(Contract, std::vector<std::string>)> fetch;  // replaces the broker's
};

class ScriptedContracts : public ContractBook {
 public:
  ScriptedContracts(Broker* ib, Scripted& script) : ContractBook(ib), script_(script) {}
  asio::awaitable<Scripted::Answers> qualify(std::vector<Contract> contracts, bool overwrite = false) override;
  asio::awaitable<Value> fetchContractExpirations(Contract tmpl, std::vector<std::string> months) override;

 private:
  Scripted& script_;
};

class ScriptedQuotes : public LiveQuoteView {
 public:
  ScriptedQuotes(Broker* ib, Contracts& contracts, Cache& cache, int clientId, Scripted& script)
      : LiveQuoteView(ib, contracts, cache, clientId), script_(script) {}
  asio::awaitable<Scripted::Answers> addQuotes(std::vector<std::string> names) override;

 private:
  Scripted& script_;
};

// Options of a core whose contract part and quote view answer through `script`.
AppCore::Options scriptedOptions(int clientId, Scripted& script);

// Log lines captured as "level|text".
class CaptureSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<std::string> lines;
  bool contains(const std::string& needle) const {
    for (const auto& l : lines)
      if (l.find(needle) != std::string::npos) return true;
    return false;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    lines.push_back(std::string(spdlog::level::to_string_view(msg.level).data()) + "|" +
                    std::string(msg.payload.data(), msg.payload.size()));
  }
  void flush_() override {}
};

// Eastern wall-clock time as a system time point.
std::chrono::system_clock::time_point eastern(int y, unsigned m, unsigned d, int hh, int mm, int ss = 0);

// An open order on a contract, placed by `clientId`, with its status "Submitted" and an empty
// log.
std::shared_ptr<Trade> openTrade(const Contract& c, long long orderId, const std::string& action, double qty,
                                 const std::string& type, std::optional<double> lmt, int clientId);

class CoreTest : public ::testing::Test {
 protected:
  asio::io_context ioc;
  ScriptedBroker* broker = nullptr;
  std::unique_ptr<AppCore> core;
  Scripted script;
  Scripted* scripted = &script;
  std::shared_ptr<CaptureSink> sink;
  std::shared_ptr<velkit::FixedClock> clock;

  void SetUp() override;
  void TearDown() override;

  // Replaces the core by one over `b` (client 7, a store in memory); answers the broker.
  template <class B>
  B* useBroker(std::unique_ptr<B> b) {
    B* raw = b.get();
    broker = raw;
    core = std::make_unique<AppCore>(ioc.get_executor(), std::move(b), AppCore::Options{7, ":memory:"});
    return raw;
  }

  // Runs the loop, which may wait on the worker pool, until `done` holds; false when the hang
  // guard passed first.
  bool runUntil(const std::function<bool()>& done) { return testsupport::runUntil(ioc, done); }

  // Runs an awaitable on the loop to completion.
  template <class T>
  T await(asio::awaitable<T> op) {
    auto fut = asio::co_spawn(ioc, std::move(op), asio::use_future);
    ioc.restart();
    ioc.run();
    return fut.get();
  }

  Contract stock(const std::string& sym, long long conId);
  Contract option(const std::string& sym, const std::string& date, double strike, const std::string& right,
                  long long conId, const std::string& tradingClass = "");
  // A spread buying the first leg and selling the others, one each (conId 0, as unqualified).
  Contract spread(const std::vector<Contract>& legs);
  // Adds a live row for the contract with the given quote sides; answers its record.
  std::shared_ptr<QuoteRecord> addRow(const Contract& c, std::optional<double> bid = std::nullopt,
                                      std::optional<double> ask = std::nullopt);
  // The quote keys of the live rows in display order.
  std::vector<std::string> rowKeys() const;
  // The client snapshot that grpfreeze stored, if any.
  std::optional<Value> snapshot() const;
};

}  // namespace qtest
