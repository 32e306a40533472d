// The portfolio views on the simulated broker: `positions` over portfolios of 50 to 200
// positions, and of 10 to 1,000 option positions each with a resting order (a steady and a first
// run), and `executions` over 1,250 to 5,000 fills, each beside the broker read it starts from.
// The complexity fits show how each grows with its rows.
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

// `n` options held long or short, in groups of ten of one underlying and expiry (the potential
// spreads `positions` lists), the groups dealt round the chains of ten underlyings and then over
// their expiries: every size has the same shape, each position in a group of ten.
constexpr std::size_t kGroupSize = 10;

std::vector<SimPosition> optionPositionsOf(int n) {
  Console probe;
  // Each underlying's options by expiry, the expiries in order.
  std::vector<std::vector<std::vector<Contract>>> chains;
  for (const char* sym : {"SPY", "QQQ", "IWM", "AAPL", "MSFT", "NVDA", "AMD", "TSLA", "AMZN", "META"}) {
    std::map<std::string, std::vector<Contract>> byExpiry;
    for (auto& d : await(probe.ioc, probe.sim->reqContractDetailsAsync(Option(sym, "", 0, ""))))
      byExpiry[d.contract.lastTradeDateOrContractMonth].push_back(std::move(d.contract));
    auto& chain = chains.emplace_back();
    for (auto& [expiry, options] : byExpiry) chain.push_back(std::move(options));
  }
  std::vector<SimPosition> out;
  for (std::size_t group = 0; static_cast<int>(out.size()) < n; ++group) {
    const auto& chain = chains[group % chains.size()];
    const auto e = group / chains.size();
    if (e >= chain.size() || chain[e].size() < kGroupSize)
      throw std::runtime_error("the chains hold fewer expiries than asked");
    const auto& options = chain[e];
    for (std::size_t k = 0; k < kGroupSize && static_cast<int>(out.size()) < n; ++k) {
      const int i = static_cast<int>(out.size());
      out.push_back({options[(k * 7919 + e * 31) % options.size()], i % 3 == 2 ? -(1.0 + i % 5) : 1.0 + i % 7, 0});
    }
  }
  return out;
}

// A console holding `n` option positions and `n` resting orders: a closing limit order on each
// position, one in ten of them a two-legged spread over two held options of one group instead.
std::unique_ptr<Console> newActiveConsole(int n) {
  SimBroker::Options opts;
  opts.positions = optionPositionsOf(n);
  opts.startingCash = 1e9;  // so that the margin check takes every order
  const auto held = opts.positions;
  auto c = std::make_unique<Console>(std::move(opts));
  for (int i = 0; i < n; ++i) {
    const auto& p = held[static_cast<std::size_t>(i)];
    Order o;
    o.orderType = "LMT";
    o.totalQuantity = 1;
    if (i % 10 == 9) {
      // Over the option held just before it, of the same group.
      const auto& other = held[static_cast<std::size_t>(i - 1)];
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
  return c;
}

Console& activeConsole(int n) {
  static std::map<int, std::unique_ptr<Console>> consoles;
  auto& c = consoles[n];
  if (!c) {
    c = newActiveConsole(n);
    c->run("positions");  // P&L subscriptions and option quotes are made once
  }
  return *c;
}

}  // namespace

// `positions` over P option positions with P resting orders, each position's P&L subscription
// and option quote made already: its cost per position stays flat as the book grows (compare the
// per-position time at 10, 100 and 1,000).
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

// The first `positions` over P new positions with P resting orders: every position's P&L
// subscription and option quote are made in this run. Its cost per position stays flat too.
static void BM_PositionsFirstRun(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    auto c = newActiveConsole(n);
    state.ResumeTiming();
    benchmark::DoNotOptimize(c->run("positions"));
    state.PauseTiming();
    c.reset();
    state.ResumeTiming();
  }
  state.counters["per_position"] =
      benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate |
                                                     benchmark::Counter::kInvert);
  state.SetComplexityN(n);
}
BENCHMARK(BM_PositionsFirstRun)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->Complexity();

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
