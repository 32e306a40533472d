// Console start to first prompt, and `add` of 50 names, on the simulated broker. The market
// date is pinned so that the option names below always exist. And the console program from
// start to exit on an empty script, against /bin/true started the same way; and on scripts of
// 50,000 piped lines, against the empty script.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <date/tz.h>
#include <fmt/format.h>

#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/core/quote_view.hpp"
#include "sim_console.hpp"
#include "support/scratch_dir.hpp"
#include "velkit/clock.hpp"

using namespace quorvane;

namespace {
// 16 underlyings and 34 SPY options of the December 2026 monthly expiration.
std::string names() {
  std::string out = "AAPL MSFT NVDA AMD SPY QQQ IWM I:SPX I:NDX I:VIX I:RUT /ES /NQ /RTY /CL /GC";
  for (int strike = 580; strike <= 660; strike += 5)
    for (const char* right : {"C", "P"}) out += fmt::format(" SPY261218{}{:08d}", right, strike * 1000);
  return out;
}

void pinMarketDate() {
  static bool pinned = false;
  if (pinned) return;
  pinned = true;
  auto local = date::local_days{date::year(2026) / 12 / 1} + std::chrono::hours(10);
  velkit::setClock(std::make_shared<velkit::FixedClock>(
      date::zoned_time<std::chrono::seconds>("America/New_York", local).get_sys_time()));
}

// What the console builds before its first prompt: the store in the data folder, the
// simulated broker, the core, the command table and its dispatcher.
using Console = benchsupport::SimConsole;
}  // namespace

// Start to first prompt with the live view of an earlier session (the 50 names) to restore
// from the store file.
static void BM_StartToPrompt(benchmark::State& state) {
  pinMarketDate();
  testsupport::ScratchDir dir;
  std::string store = (dir / "store.sqlite").string();
  {
    Console earlier(store);
    earlier.await(earlier.sim->connect(0));
    earlier.await(earlier.core->buildAndRun("add " + names()));
  }
  std::size_t restored = 0;
  for (auto _ : state) {
    Console c(store);
    c.await(c.sim->connect(0));
    c.await(c.core->quotes().restoreClientSnapshot());
    restored = c.core->quotes().quoteState.size();
  }
  state.counters["restored"] = static_cast<double>(restored);
}
BENCHMARK(BM_StartToPrompt)->Unit(benchmark::kMillisecond);

static void BM_Add50Names(benchmark::State& state) {
  pinMarketDate();
  std::size_t added = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Console c(":memory:");
    c.await(c.sim->connect(0));
    state.ResumeTiming();
    auto r = c.await(c.core->buildAndRun("add " + names()));
    added = r["added"].size();
  }
  state.counters["added"] = static_cast<double>(added);
}
BENCHMARK(BM_Add50Names)->Unit(benchmark::kMillisecond);

namespace {
// Runs `path` to its end with standard input from `input`, output and error on /dev/null and the
// data folder in `dataDir`; its exit status, or -1 when it could not start or ended by a signal.
int runToExit(const char* path, const std::string& dataDir, const std::string& input = "/dev/null") {
  std::vector<std::string> envText;
  for (char** e = environ; *e; ++e)
    if (std::string_view(*e).rfind("QUORVANE_DATA_DIR=", 0) != 0) envText.emplace_back(*e);
  envText.push_back("QUORVANE_DATA_DIR=" + dataDir);
  std::vector<char*> env;
  for (auto& e : envText) env.push_back(e.data());
  env.push_back(nullptr);

  posix_spawn_file_actions_t io;
  posix_spawn_file_actions_init(&io);
  posix_spawn_file_actions_addopen(&io, 0, input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&io, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&io, 2, "/dev/null", O_WRONLY, 0);
  char* argv[] = {const_cast<char*>(path), nullptr};
  pid_t pid = 0;
  int rc = posix_spawn(&pid, path, &io, nullptr, argv, env.data());
  posix_spawn_file_actions_destroy(&io);
  if (rc != 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

void startToExit(benchmark::State& state, const char* path, const std::string& input = "/dev/null") {
  testsupport::ScratchDir dir;
  for (auto _ : state) {
    if (runToExit(path, dir.path().string(), input) != 0) {
      state.SkipWithError("the program did not exit with status 0");
      break;
    }
  }
}
}  // namespace

// The floor of any process started and waited for.
static void BM_TrueStartToExit(benchmark::State& state) { startToExit(state, "/bin/true"); }
BENCHMARK(BM_TrueStartToExit)->Unit(benchmark::kMillisecond)->UseRealTime();

// `quorvane < /dev/null`: loading, the simulated broker, the store, the command table, and exit.
static void BM_ConsoleStartToExit(benchmark::State& state) { startToExit(state, QUORVANE_CONSOLE); }
BENCHMARK(BM_ConsoleStartToExit)->Unit(benchmark::kMillisecond)->UseRealTime();

namespace {
constexpr int kPipedLines = 50'000;

// A script of kPipedLines lines of one kind: none (the floor), comments, `set` of ten names in
// turn, `help set`.
const char* const kScripts[] = {"empty", "comment", "set", "help set"};

std::string scriptLine(int kind, int i) {
  switch (kind) {
    case 1: return "# comment line";
    case 2: return "set v" + std::to_string(i % 10) + " " + std::to_string(i % 10);
    default: return "help set";
  }
}
}  // namespace

// The console from start to exit on a piped script; lines a second in the counter (the empty
// script's time left in: subtract its row's).
static void BM_PipedLines(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  state.SetLabel(kScripts[kind]);
  testsupport::ScratchDir dir;
  const std::string script = (dir / "script.txt").string();
  {
    std::ofstream out(script);
    for (int i = 0; kind != 0 && i < kPipedLines; ++i) out << scriptLine(kind, i) << "\n";
  }
  startToExit(state, QUORVANE_CONSOLE, script);
  if (kind != 0)
    state.counters["lines"] = benchmark::Counter(static_cast<double>(kPipedLines) * static_cast<double>(state.iterations()),
                                                 benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PipedLines)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

BENCHMARK_MAIN();
