// Order lines on the simulated broker, with and without a price, over an account holding 40
// positions: `buy AAPL 1 @ 1` rests on its limit, `buy AAPL 1` first asks the market for one.
// Beside them, the broker's own work an order starts from: the check of an order with and
// without a price, a snapshot and the account summary.
#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include "sim_console.hpp"
#include "velkit/clock.hpp"
#include "velkit/table/frame.hpp"

using namespace quorvane;
namespace asio = boost::asio;

namespace {

// A weekday morning, so that the simulated market is open.
void pinClock() {
  static auto clock = [] {
    auto c = std::make_shared<velkit::FixedClock>(fromEasternCompatible(
        date::local_days{date::year(2026) / 4 / 8} + std::chrono::hours(10) + std::chrono::minutes(5)));
    velkit::setClock(c);
    spdlog::set_level(spdlog::level::err);
    velkit::setFrameSink([](const velkit::Table&, const std::string&) {});
    return c;
  }();
  (void)clock;
}

SimBroker::Options withoutSeededOrders() {
  SimBroker::Options opts;
  opts.seedOrders = false;
  return opts;
}

struct Console : benchsupport::SimConsole {
  Console() : SimConsole((pinClock(), ":memory:"), withoutSeededOrders()) {
    await(sim->connect(0));
    // Forty positions: stocks, and options of two underlyings long and short.
    for (const char* sym : {"AAPL", "MSFT", "NVDA", "AMD", "TSLA", "AMZN", "META", "GOOGL", "SPY", "QQQ"})
      place(Stock(sym), "BUY", 10);
    for (const char* sym : {"SPY", "QQQ"}) {
      auto details = await(sim->reqContractDetailsAsync(Option(sym, "", 0, "")));
      for (std::size_t i = 0; i < 15 && i < details.size(); ++i)
        place(details[i * 7 % details.size()].contract, i % 3 == 2 ? "SELL" : "BUY", 1);
    }
  }
  void place(const Contract& c, const char* action, double qty) {
    Order o;
    o.action = action;
    o.totalQuantity = qty;
    o.orderType = "MKT";
    sim->placeOrder(c, o);
  }
  Value run(const std::string& line) { return await(core->buildAndRun(line)); }
};

Console& console() {
  static Console c;
  return c;
}

Order check(std::optional<double> price) {
  Order o;
  o.action = "BUY";
  o.totalQuantity = 1;
  o.orderType = price ? "LMT" : "MKT";
  o.lmtPrice = price;
  return o;
}

}  // namespace

static void BM_OrderLinePriced(benchmark::State& state) {
  Console& c = console();
  for (auto _ : state) benchmark::DoNotOptimize(c.run("buy AAPL 1 @ 1"));
}
BENCHMARK(BM_OrderLinePriced)->Unit(benchmark::kMicrosecond);

static void BM_OrderLineUnpriced(benchmark::State& state) {
  Console& c = console();
  for (auto _ : state) benchmark::DoNotOptimize(c.run("buy AAPL 1"));
}
BENCHMARK(BM_OrderLineUnpriced)->Unit(benchmark::kMicrosecond);

static void BM_OrderCheckPriced(benchmark::State& state) {
  Console& c = console();
  for (auto _ : state) benchmark::DoNotOptimize(c.await(c.sim->whatIfOrderAsync(Stock("AAPL"), check(1.0))));
}
BENCHMARK(BM_OrderCheckPriced)->Unit(benchmark::kMicrosecond);

static void BM_OrderCheckUnpriced(benchmark::State& state) {
  Console& c = console();
  for (auto _ : state) benchmark::DoNotOptimize(c.await(c.sim->whatIfOrderAsync(Stock("AAPL"), check({}))));
}
BENCHMARK(BM_OrderCheckUnpriced)->Unit(benchmark::kMicrosecond);

// The floors: the quote an unpriced order reads, and the account every check reads.
static void BM_Snapshot(benchmark::State& state) {
  Console& c = console();
  for (auto _ : state) benchmark::DoNotOptimize(c.await(c.sim->reqSnapshotAsync(Stock("AAPL"))));
}
BENCHMARK(BM_Snapshot)->Unit(benchmark::kMicrosecond);

static void BM_AccountSummary(benchmark::State& state) {
  Console& c = console();
  for (auto _ : state) benchmark::DoNotOptimize(c.sim->accountSummary());
}
BENCHMARK(BM_AccountSummary)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
