// If-then rules on quote updates. A market tick of the simulated broker updates 100 live
// quotes; with 1,000 active rules on them (10 per quote) it also evaluates every rule. The
// bare tick (no rule, and no listener at all) is the baseline. A single quote's update is then
// measured alone, for a quote read by 10 rules while up to 9,990 rules read other quotes.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <map>

#include "quorvane/cmds/market_time.hpp"
#include "quorvane/core/market_calendar.hpp"
#include "quorvane/core/app_core.hpp"
#include "quorvane/core/market_calendar.hpp"
#include "quorvane/core/quote_view.hpp"
#include "quorvane/core/whenrule_runtime.hpp"
#include "quorvane/sim/broker.hpp"
#include "velkit/clock.hpp"

using namespace quorvane;
namespace asio = boost::asio;

namespace {

void pinClock() {
  static bool done = [] {
    velkit::setClock(std::make_shared<velkit::FixedClock>(
        fromEasternCompatible(date::local_days{date::year(2026) / 4 / 8} + std::chrono::hours(10))));
    spdlog::set_level(spdlog::level::err);
    return true;
  }();
  (void)done;
}

template <class T>
T await(asio::io_context& ioc, asio::awaitable<T> op) {
  auto f = asio::co_spawn(ioc, std::move(op), asio::use_future);
  ioc.restart();
  ioc.run();
  return f.get();
}

// Rule shapes that read every kind of field and never hold, so nothing fires.
const char* const kShapes[] = {
    "last > 1000000000", "bid > ask", "mid < 0 or volume < 0", "ema 60 > ema 300 and last < 0",
    "(high < low or ask < 0) and bid > 0",
};

// A core on the simulated market with `quotes` live quotes: stocks first, then options.
struct Market {
  asio::io_context ioc;
  std::unique_ptr<AppCore> core;
  SimBroker* sim = nullptr;
  std::vector<std::string> keys;

  explicit Market(std::size_t quotes) {
    pinClock();
    SimBroker::Options opts;
    opts.seedOrders = false;
    auto b = std::make_unique<SimBroker>(ioc.get_executor(), marketBrokerCalendar(), 1, opts);
    sim = b.get();
    core = std::make_unique<AppCore>(ioc.get_executor(), std::move(b), AppCore::Options{0, ":memory:"});
    await(ioc, sim->connect(0));
    std::vector<Contract> pool;
    for (const char* s : {"AAPL", "MSFT", "NVDA", "AMD", "TSLA", "AMZN", "META", "GOOGL", "SPY", "QQQ"})
      pool.push_back(await(ioc, sim->qualifyContractsAsync({Stock(s)})).at(0).value());
    for (const char* s : {"SPY", "QQQ", "AAPL", "MSFT", "NVDA"}) {
      auto details = await(ioc, sim->reqContractDetailsAsync(Option(s, "", 0, "")));
      for (std::size_t i = 0; i < 18 && i < details.size(); ++i) pool.push_back(details[i * 11 % details.size()].contract);
    }
    for (std::size_t i = 0; i < quotes && i < pool.size(); ++i) {
      std::string key = core->quotes().addQuoteFromContract(pool[i]);
      if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
    }
    if (keys.size() != quotes) throw std::runtime_error("not enough distinct quotes");
  }

  // `perQuote` active rules on each of the first `onQuotes` quotes.
  void addRules(std::size_t onQuotes, std::size_t perQuote, std::size_t firstQuote = 0) {
    auto& rt = core->whenruleRuntime();
    for (std::size_t q = firstQuote; q < firstQuote + onQuotes; ++q)
      for (std::size_t r = 0; r < perQuote; ++r) {
        long long id = rt.parse(fmt::format(":{} {}: say never", q, kShapes[r % 5]));
        await(ioc, core->predicateSetup(rt[id]));
        rt.activate(id);
      }
  }
};

}  // namespace

// One market tick over 100 live quotes: arg 0 no listener at all, 1 the rule runtime listening
// with no rules, 2 with 1,000 rules (10 per quote).
static void BM_MarketTick(benchmark::State& state) {
  Market m(100);
  if (state.range(0) == 0) await(m.ioc, m.core->endSession());  // the core stops hearing quotes
  if (state.range(0) == 2) m.addRules(100, 10);
  auto before = m.core->whenruleRuntime().totals().evaluations;
  for (auto _ : state) m.sim->step();
  auto evaluated = m.core->whenruleRuntime().totals().evaluations - before;
  state.counters["rules"] = static_cast<double>(m.core->whenruleRuntime().activeCount());
  state.counters["evaluations_per_tick"] = static_cast<double>(evaluated) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_MarketTick)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// One quote's update reaching the rules: arg 0 the quote is read by 10 rules, with arg 1 rules
// on the 99 other quotes (or 10 rules on an unread quote when arg 0 is 0).
static void BM_QuoteUpdate(benchmark::State& state) {
  Market m(100);
  std::size_t mine = static_cast<std::size_t>(state.range(0));
  std::size_t others = static_cast<std::size_t>(state.range(1));
  if (mine) m.addRules(1, mine);
  if (others) m.addRules(99, others / 99, 1);
  const Ticker& t = *m.core->quotes().quoteState.at(m.keys[0])->ticker;
  auto& rt = m.core->whenruleRuntime();
  for (auto _ : state) rt.quoteUpdated(t);
  state.counters["rules_here"] = static_cast<double>(mine);
  state.counters["rules_elsewhere"] = static_cast<double>(rt.activeCount() - mine);
}
BENCHMARK(BM_QuoteUpdate)
    ->Args({0, 0})
    ->Args({0, 990})
    ->Args({10, 0})
    ->Args({10, 990})
    ->Args({10, 9900})
    ->Unit(benchmark::kNanosecond);

BENCHMARK_MAIN();
