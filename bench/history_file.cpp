// One line entered at the prompt going into the history file: appended to a file of 10,000
// entries, against writing a file of 200,000 entries whole, as each line once cost, and against
// the floor of an append: the entry's line written to a file opened to append, unlocked. Entries
// of 46 bytes, 9.2 MB in all.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <fstream>
#include <string>

#include "app/history_file.hpp"
#include "support/scratch_dir.hpp"

namespace {

std::string entry(int i) { return fmt::format("buy AAPL 100 limit 187.25 account DU{:09d}", i); }

}  // namespace

// The baseline: every entry written again, as one block.
static void BM_HistoryWrittenWhole(benchmark::State& state) {
  testsupport::ScratchDir dir;
  std::string text;
  for (int i = 0; i < 200'000; ++i) text += entry(i) + "\n";
  std::string path = (dir / "history").string();
  for (auto _ : state) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_HistoryWrittenWhole)->Unit(benchmark::kMicrosecond);

// One entry added; one add in 5,000 also writes the file anew with its last 10,000 entries.
static void BM_HistoryAppended(benchmark::State& state) {
  testsupport::ScratchDir dir;
  std::string path = (dir / "history").string();
  {
    std::ofstream out(path);
    out << quorvane::app::kHistoryMark << "\n";
    for (int i = 0; i < 10'000; ++i) out << entry(i) << "\n";
  }
  quorvane::app::HistoryFile history(path, quorvane::app::kDefaultHistoryLimit);
  int i = 10'000;
  for (auto _ : state) history.add({entry(i++)});
}
BENCHMARK(BM_HistoryAppended)->Unit(benchmark::kMicrosecond);

// The floor: the file opened, the line written, the file closed, with no lock and no check.
static void BM_HistoryPlainAppend(benchmark::State& state) {
  testsupport::ScratchDir dir;
  std::string path = (dir / "history").string();
  int i = 0;
  for (auto _ : state) {
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    std::string line = entry(i++) + "\n";
    if (fd < 0 || ::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
      state.SkipWithError("the plain append failed");
    }
    if (fd >= 0) ::close(fd);
  }
}
BENCHMARK(BM_HistoryPlainAppend)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
