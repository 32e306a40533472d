// The simulated market's prices at any moment: quotes and bars at moments spread over years, a
// year of one-minute bars asked in two halves, five years of daily bars, the memory a broker
// holds while its clock runs through simulated weeks, and a tick with thousands of live options.
#include <benchmark/benchmark.h>

#include <date/tz.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>

#include "quorvane/sim/pricing.hpp"
#include "sim_console.hpp"
#include "velkit/clock.hpp"

using namespace quorvane;

namespace {

TimePoint eastern(date::local_days day, std::chrono::seconds time) {
  return date::zoned_time<std::chrono::seconds>("America/New_York", day + time).get_sys_time();
}

const date::local_days kToday = date::local_days{date::year(2026) / 12 / 1};

void setNow(TimePoint t) { velkit::setClock(std::make_shared<velkit::FixedClock>(t)); }

// A connected broker with its clock at 16:00 on kToday.
struct Connected : benchsupport::SimConsole {
  Connected() {
    spdlog::set_level(spdlog::level::warn);
    setNow(eastern(kToday, std::chrono::hours(16)));
    await(sim->connect(0));
  }
};

// A moment of the regular session on one of the ~500 weekdays before kToday, drawn from `i`.
TimePoint momentOf(std::uint64_t i) {
  std::uint64_t k = sim::mix(i);
  auto back = date::days{1 + static_cast<int>(k % 720)};
  auto day = kToday - back;
  if (date::weekday{day}.c_encoding() == 0 || date::weekday{day}.c_encoding() == 6) day -= date::days{2};
  auto into = std::chrono::seconds(9 * 3600 + 1800 + static_cast<long long>((k >> 20) % (390 * 60)));
  return eastern(day, into);
}

long residentKb() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * 4;
}

}  // namespace

// A broker built and connected, and its first quote: the market's start-up.
static void BM_BrokerStart(benchmark::State& state) {
  setNow(eastern(kToday, std::chrono::hours(11)));
  for (auto _ : state) {
    benchsupport::SimConsole s;
    s.await(s.sim->connect(0));
    benchmark::DoNotOptimize(s.sim->referencePrice(Stock("AAPL")));
  }
}
BENCHMARK(BM_BrokerStart)->Unit(benchmark::kMillisecond);

// A stock's and an option's quote with the clock set to a moment anywhere in two years.
static void BM_QuoteAnyMoment(benchmark::State& state) {
  Connected s;
  Contract call = Option("SPY", "", 0, "C", "SMART");
  auto chain = s.await(s.sim->reqContractDetailsAsync(call));
  Contract option = chain.at(chain.size() / 2).contract;
  std::uint64_t i = 0;
  for (auto _ : state) {
    setNow(momentOf(++i));
    benchmark::DoNotOptimize(s.sim->referencePrice(Stock("AAPL")));
    benchmark::DoNotOptimize(s.sim->referencePrice(option));
  }
}
BENCHMARK(BM_QuoteAnyMoment)->Unit(benchmark::kMicrosecond);

// A live stock's and option's tickers, brought to a moment anywhere in two years: the day so far
// (open, high, low, volume, average) besides the touch.
static void BM_TickerAnyMoment(benchmark::State& state) {
  Connected s;
  Contract call = Option("SPY", "", 0, "C", "SMART");
  auto chain = s.await(s.sim->reqContractDetailsAsync(call));
  auto stock = s.sim->reqMktData(Stock("AAPL"));
  auto option = s.sim->reqMktData(chain.at(chain.size() / 2).contract);
  std::uint64_t i = 0;
  for (auto _ : state) {
    setNow(momentOf(++i));
    s.sim->step();
    benchmark::DoNotOptimize(stock->high);
    benchmark::DoNotOptimize(option->high);
  }
}
BENCHMARK(BM_TickerAnyMoment)->Unit(benchmark::kMicrosecond);

// An hour of one-minute bars ending at a moment anywhere in two years.
static void BM_BarsAnyMoment(benchmark::State& state) {
  Connected s;
  std::uint64_t i = 0;
  std::size_t n = 0;
  for (auto _ : state) {
    TimePoint end = momentOf(++i);
    auto text = date::format("%Y%m%d-%H:%M:%S", std::chrono::floor<std::chrono::seconds>(end));
    n = s.await(s.sim->reqHistoricalDataAsync(Stock("AAPL"), text, "3600 S", "1 min", "TRADES", true)).size();
  }
  state.counters["bars"] = static_cast<double>(n);
}
BENCHMARK(BM_BarsAnyMoment)->Unit(benchmark::kMicrosecond);

// A year of one-minute bars in two requests of 126 sessions each.
static void BM_YearOfMinutesInHalves(benchmark::State& state) {
  Connected s;
  std::size_t n = 0;
  for (auto _ : state) {
    n = s.await(s.sim->reqHistoricalDataAsync(Stock("AAPL"), "20260601 16:00:00", "126 D", "1 min", "TRADES", true))
            .size();
    n += s.await(s.sim->reqHistoricalDataAsync(Stock("AAPL"), "", "126 D", "1 min", "TRADES", true)).size();
  }
  state.counters["bars"] = static_cast<double>(n);
}
BENCHMARK(BM_YearOfMinutesInHalves)->Unit(benchmark::kMillisecond);

static void BM_FiveYearsOfDays(benchmark::State& state) {
  Connected s;
  std::size_t n = 0;
  for (auto _ : state)
    n = s.await(s.sim->reqHistoricalDataAsync(Stock("AAPL"), "", "5 Y", "1 day", "TRADES", true)).size();
  state.counters["bars"] = static_cast<double>(n);
}
BENCHMARK(BM_FiveYearsOfDays)->Unit(benchmark::kMillisecond);

// A broker with a live quote ticking every 10 simulated seconds through `weeks` weeks of
// sessions: the resident memory it gained, which stops growing once the price path keeps as many
// days of minutes as it may.
static void BM_MemoryOverWeeks(benchmark::State& state) {
  const int weeks = static_cast<int>(state.range(0));
  long grown = 0;
  for (auto _ : state) {
    Connected s;
    auto ticker = s.sim->reqMktData(Stock("AAPL"));
    auto monday = kToday + date::days{6};  // 2026-12-07
    setNow(eastern(monday, std::chrono::hours(9) + std::chrono::minutes(30)));
    s.sim->step();
    long before = residentKb();
    for (int w = 0; w < weeks; ++w)
      for (int d = 0; d < 5; ++d)
        for (int t = 0; t < 390 * 6; ++t) {
          setNow(eastern(monday + date::days{7 * w + d}, std::chrono::hours(9) + std::chrono::minutes(30) +
                                                            std::chrono::seconds(10 * t)));
          s.sim->step();
        }
    grown = residentKb() - before;
    benchmark::DoNotOptimize(ticker->last);
  }
  state.counters["rss_growth_kb"] = static_cast<double>(grown);
}
BENCHMARK(BM_MemoryOverWeeks)->Arg(1)->Arg(4)->Arg(26)->Arg(52)->Unit(benchmark::kMillisecond)->Iterations(1);

// One tick of a broker with `n` live option quotes (range 0) at `minutes` after the open (range
// 1): every quote's day so far rolls on. Its cost per live quote stays flat with more quotes and
// later in the day (compare the per-quote time at 100, 1,000 and 3,000, at 10:05 and 15:55).
static void BM_TickLiveOptions(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  auto clock = std::make_shared<velkit::FixedClock>(
      eastern(kToday, std::chrono::hours(9) + std::chrono::minutes(30) + std::chrono::minutes(state.range(1))));
  velkit::setClock(clock);
  spdlog::set_level(spdlog::level::warn);
  benchsupport::SimConsole s;
  s.await(s.sim->connect(0));
  std::vector<std::vector<Contract>> chains;
  for (const char* sym : {"SPY", "QQQ", "IWM", "AAPL", "MSFT", "NVDA", "AMD", "TSLA", "AMZN", "META"}) {
    chains.emplace_back();
    for (auto& d : s.await(s.sim->reqContractDetailsAsync(Option(sym, "", 0, "", "SMART"))))
      chains.back().push_back(std::move(d.contract));
  }
  std::vector<std::shared_ptr<Ticker>> live;
  for (std::size_t i = 0; live.size() < n; ++i) {
    const auto& chain = chains[i % chains.size()];
    const std::size_t k = i / chains.size();
    if (k >= chain.size()) {
      state.SkipWithError("the chains hold fewer options than asked");
      return;
    }
    live.push_back(s.sim->reqMktData(chain[k * 7919 % chain.size()]));
  }
  s.sim->step();  // every quote's day is folded once
  for (auto _ : state) {
    clock->advance(std::chrono::milliseconds(500));
    s.sim->step();
  }
  benchmark::DoNotOptimize(live.front()->high);
  state.counters["per_quote"] = benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate |
                                                                                benchmark::Counter::kInvert);
}
BENCHMARK(BM_TickLiveOptions)
    ->ArgsProduct({{100, 1000, 3000}, {35, 385}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(60);

BENCHMARK_MAIN();
