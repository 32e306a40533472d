// The portfolio views on the simulated broker: `positions` over portfolios of 50 to 200
// positions, and of 10 to 1,000 option positions each with a resting order, and `executions`
// over 1,250 to 5,000 fills, each beside the broker read it starts from. The complexity fits
// show how each grows with its rows.
#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <map>

#include "quorvane/cmds/cmdtable.hpp"
#include "quorvane/cmds/dispatch.hpp"
#include "quorvane/cmds/market_time.hpp"
#include "quorvane/core/market_calendar.hpp"
#include "quorvane/core/app_core.hpp"
#include "quorvane/core/market_calendar.hpp"
#include "quorvane/sim/broker.hpp"
#include "velkit/clock.hpp"
#include "velkit/table/frame.hpp"

using namespace quorvane;
namespace asio = boost::asio;

namespace {

// A weekday morning, so that the simulated market fills orders.
std::shared_ptr<velkit::FixedClock> pinnedClock() {
  static auto clock = [] {
    auto c = std::make_shared<velkit::FixedClock>(
        fromEasternCompatible(date::local_days{date::year(2026) / 4 / 8} + std::chrono::hours(9) + std::chrono::minutes(35)));
    velkit::setClock(c);
    spdlog::set_level(spdlog::level::err);
    velkit::setFrameSink([](const velkit::Table&, const std::string&) {});  // tables are built, not shown
    return c;
  }();
  return clock;
}

template <class T>
T await(asio::io_context& ioc, asio::awaitable<T> op) {
  auto f = asio::co_spawn(ioc, std::move(op), asio::use_future);
  ioc.restart();
  ioc.run();
  return f.get();
}

struct Console {
  asio::io_context ioc;
  std::unique_ptr<AppCore> core;
  SimBroker* sim = nullptr;
  std::unique_ptr<cmds::Dispatch> d;
  explicit Console(SimBroker::Options opts = {}) {
    pinnedClock();
    opts.seedOrders = false;
    auto b = std::make_unique<SimBroker>(ioc.get_executor(), marketBrokerCalendar(), 1, std::move(opts));
    sim = b.get();
    core = std::make_unique<AppCore>(ioc.get_executor(), std::move(b), AppCore::Options{0, ":memory:"});
    cmds::CMDTABLE();
    d = std::make_unique<cmds::Dispatch>();
    cmds::attach(*core, *d);
    await(ioc, sim->connect(0));
  }
  Value run(const std::string& line) { return await(ioc, core->buildAndRun(line)); }
};

// `n` starting positions: the stocks, then options of several underlyings, long and short.
std::vector<SimPosition> positionsOf(int n) {
  Console probe;
  std::vector<Contract> pool;
  for (const char* sym : {"AAPL", "MSFT", "NVDA", "AMD", "TSLA", "AMZN", "META", "GOOGL", "SPY", "QQQ", "IWM"})
    pool.push_back(await(probe.ioc, probe.sim->qualifyContractsAsync({Stock(sym)})).at(0).value());
  for (const char* sym : {"SPY", "QQQ", "AAPL", "MSFT", "NVDA", "IWM"}) {
    auto details = await(probe.ioc, probe.sim->reqContractDetailsAsync(Option(sym, "", 0, "")));
    for (std::size_t i = 0; i < details.size() && i < 40; ++i) pool.push_back(details[i * 7 % details.size()].contract);
  }
  std::vector<SimPosition> out;
  for (int i = 0; i < n && i < static_cast<int>(pool.size()); ++i)
    out.push_back({pool[static_cast<std::size_t>(i)], i % 3 == 2 ? -(1.0 + i % 5) : 1.0 + i % 7, 0});
  return out;
}

Console& positionsConsole(int n) {
  static std::map<int, std::unique_ptr<Console>> consoles;
  auto& c = consoles[n];
  if (!c) {
    SimBroker::Options opts;
    opts.positions = positionsOf(n);
    c = std::make_unique<Console>(std::move(opts));
    c->run("positions");  // P&L subscriptions and option quotes are made once
  }
  return *c;
}

// `n` market orders over a trading day, buys and sales of three stocks.
Console& fillsConsole(int n) {
  static std::map<int, std::unique_ptr<Console>> consoles;
  auto& c = consoles[n];
  if (!c) {
    c = std::make_unique<Console>();
    auto clock = pinnedClock();
    auto start = clock->now();
    const char* syms[] = {"AAPL", "MSFT", "SPY"};
    for (int i = 0; i < n; ++i) {
      clock->advance(std::chrono::seconds(4));
      Order o;
      o.action = i % 4 < 2 ? "BUY" : "SELL";
      o.totalQuantity = 10 + i % 5 * 10;
      o.orderType = "MKT";
      c->sim->placeOrder(Stock(syms[i % 3]), o);
    }
    clock->set(start);
    if (static_cast<int>(c->sim->fills().size()) < n) throw std::runtime_error("the simulated market did not fill");
  }
  return *c;
}

// `n` options spread over the chains of several underlyings, each held long or short: an active
// trader's book, with several expiries of each underlying (the potential spreads `positions`
// lists).
std::vector<SimPosition> optionPositionsOf(int n) {
  Console probe;
  std::vector<std::vector<Contract>> chains;
  for (const char* sym : {"SPY", "QQQ", "IWM", "AAPL", "MSFT", "NVDA", "AMD", "TSLA", "AMZN", "META"})
    chains.push_back([&] {
      std::vector<Contract> out;
      for (auto& d : await(probe.ioc, probe.sim->reqContractDetailsAsync(Option(sym, "", 0, ""))))
        out.push_back(std::move(d.contract));
      return out;
    }());
  std::vector<SimPosition> out;
  for (int i = 0; static_cast<int>(out.size()) < n; ++i) {
    const auto& chain = chains[static_cast<std::size_t>(i) % chains.size()];
    const auto k = static_cast<std::size_t>(i) / chains.size();
    if (k >= chain.size()) throw std::runtime_error("the chains hold fewer options than asked");
    out.push_back({chain[k * 7919 % chain.size()], i % 3 == 2 ? -(1.0 + i % 5) : 1.0 + i % 7, 0});
  }
  return out;
}

// `n` option positions and `n` resting orders: a closing limit order on each position, one in
// ten of them a two-legged spread over two held options of one underlying instead.
Console& activeConsole(int n) {
  static std::map<int, std::unique_ptr<Console>> consoles;
  auto& c = consoles[n];
  if (!c) {
    SimBroker::Options opts;
    opts.positions = optionPositionsOf(n);
    opts.startingCash = 1e9;  // so that the margin check takes every order
    const auto held = opts.positions;
    c = std::make_unique<Console>(std::move(opts));
    for (int i = 0; i < n; ++i) {
      const auto& p = held[static_cast<std::size_t>(i)];
      Order o;
      o.orderType = "LMT";
      o.totalQuantity = 1;
      if (i % 10 == 9 && i >= 10) {
        // Over the option held ten before it, of the same underlying.
        const auto& other = held[static_cast<std::size_t>(i - 10)];
        o.action = "BUY";
        o.lmtPrice = 0.05;
        c->sim->placeOrder(Bag(p.contract.symbol, {{p.contract.conId, 1, "BUY", "SMART"},
                                                   {other.contract.conId, 1, "SELL", "SMART"}}),
                           o);
        continue;
      }
      o.action = p.position > 0 ? "SELL" : "BUY";
      o.lmtPrice = p.position > 0 ? 500.0 : 0.05;
      c->sim->placeOrder(p.contract, o);
    }
    c->run("positions");  // P&L subscriptions and option quotes are made once
  }
  return *c;
}

}  // namespace

// `positions` over P option positions with P resting orders: its cost per position stays flat
// as the book grows (compare the per-position time at 10, 100 and 1,000).
static void BM_PositionsWithOrders(benchmark::State& state) {
  Console& c = activeConsole(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(c.run("positions"));
  state.counters["open_orders"] = static_cast<double>(c.sim->openTrades().size());
  state.counters["per_position"] =
      benchmark::Counter(static_cast<double>(state.range(0)), benchmark::Counter::kIsIterationInvariantRate |
                                                                   benchmark::Counter::kInvert);
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_PositionsWithOrders)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->Complexity();

static void BM_PortfolioRead(benchmark::State& state) {
  Console& c = positionsConsole(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(c.sim->portfolio());
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_PortfolioRead)->Arg(50)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond)->Complexity();

static void BM_Positions(benchmark::State& state) {
  Console& c = positionsConsole(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(c.run("positions"));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_Positions)->Arg(50)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond)->Complexity();

static void BM_FillsRead(benchmark::State& state) {
  Console& c = fillsConsole(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(c.sim->fills());
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_FillsRead)->Arg(1250)->Arg(2500)->Arg(5000)->Unit(benchmark::kMillisecond)->Complexity();

static void BM_Executions(benchmark::State& state) {
  Console& c = fillsConsole(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(c.run("executions"));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_Executions)->Arg(1250)->Arg(2500)->Arg(5000)->Unit(benchmark::kMillisecond)->Complexity();

BENCHMARK_MAIN();
