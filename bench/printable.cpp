// The escaping of texts for a terminal on what the console prints: a log line, the cells of a
// table (each flattened by printable), a tab-separated table, help text, a JSON result, a log with
// colour codes, and long prose in ASCII and with multi-byte characters. Beside each, a plain copy
// of the same bytes (the floor) and the JSON library's UTF-8 check alone (the floor of the check
// the escaping makes on texts beyond ASCII).
#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <cstring>
#include <string>
#include <vector>

#include "velkit/words.hpp"

namespace {

std::string repeated(const std::string& piece, std::size_t size) {
  std::string s;
  while (s.size() < size) s += piece;
  return s;
}

std::string tabTable() {
  std::string s = "symbol\tqty\tprice\tvalue\tweight\n";
  for (int row = 0; s.size() < 4096; ++row)
    s += "SYM" + std::to_string(row) + "\t" + std::to_string(100 + row) + "\t187.25\t18725.00\t4.3%\n";
  return s;
}

std::string helpText() {
  return repeated(
      "usage: order SYMBOL QTY [LMT PRICE] [--tif DAY|GTC]\n"
      "\n"
      "Places an order for the account. A positive quantity buys, a negative one sells.\n"
      "  --tif DAY|GTC   how long the order stays open (default DAY)\n"
      "  --dry-run       shows the order as it would be sent, and sends nothing\n"
      "\n",
      2048);
}

std::string jsonResult() {
  return repeated(
      "{\n  \"symbol\": \"AAPL\",\n  \"name\": \"Apple Inc.\",\n  \"price\": 187.25,\n"
      "  \"currency\": \"USD\",\n  \"note\": \"dividend 0.24 \xe2\x82\xac paid\",\n  \"tags\": [\"tech\", \"large\"]\n},\n",
      4096);
}

std::string colouredLog() {
  return repeated("15:04:05.123 \x1b[32minfo\x1b[0m    order 42 filled: BUY 100 AAPL @ 187.25\n", 65536);
}

struct Sample {
  const char* name;
  std::vector<std::string> texts;  // one call each
  bool cells;                      // printable, as a table cell; else printableLines
};

const std::vector<Sample>& samples() {
  static const std::vector<Sample> all = [] {
    std::vector<std::string> cells;
    for (int row = 0; row < 50; ++row)
      for (const std::string& c : {"SYM" + std::to_string(row), std::to_string(100 + row), std::string("187.25"),
                                   std::string("18725.00"), std::string("4.3%"), std::string("Filled")})
        cells.push_back(c);
    return std::vector<Sample>{
        {"log_line", {"order 42 filled: BUY 100 AAPL @ 187.25 (commission 1.00, account DU123456)"}, false},
        {"table_cells", cells, true},
        {"tab_table_4k", {tabTable()}, false},
        {"help_2k", {helpText()}, false},
        {"json_4k", {jsonResult()}, false},
        {"coloured_log_64k", {colouredLog()}, false},
        {"prose_ascii_64k", {repeated("  set NAME VALUE    Sets an environment value (a name and its text).\n", 65536)},
         false},
        {"prose_multibyte_64k",
         {repeated("The quick brown fox \"jumps\" over the lazy dog; caf\xc3\xa9 na\xc3\xafve \xe2\x82\xac 12.50\n", 65536)},
         false},
    };
  }();
  return all;
}

std::int64_t bytes(const Sample& s) {
  std::int64_t n = 0;
  for (const auto& t : s.texts) n += static_cast<std::int64_t>(t.size());
  return n;
}

void copyFloor(benchmark::State& state, const Sample& s) {
  for (auto _ : state)
    for (const auto& t : s.texts) {
      std::string copy(t.size(), '\0');
      std::memcpy(copy.data(), t.data(), t.size());
      benchmark::DoNotOptimize(copy);
    }
  state.SetBytesProcessed(state.iterations() * bytes(s));
}

void utf8CheckFloor(benchmark::State& state, const Sample& s) {
  for (auto _ : state)
    for (const auto& t : s.texts) benchmark::DoNotOptimize(simdjson::validate_utf8(t.data(), t.size()));
  state.SetBytesProcessed(state.iterations() * bytes(s));
}

void escape(benchmark::State& state, const Sample& s) {
  for (auto _ : state)
    for (const auto& t : s.texts)
      benchmark::DoNotOptimize(s.cells ? velkit::printable(t, std::string::npos) : velkit::printableLines(t));
  state.SetBytesProcessed(state.iterations() * bytes(s));
}

}  // namespace

int main(int argc, char** argv) {
  for (const Sample& s : samples()) {
    benchmark::RegisterBenchmark((std::string("Escape/") + s.name).c_str(), escape, s);
    benchmark::RegisterBenchmark((std::string("CopyFloor/") + s.name).c_str(), copyFloor, s);
    benchmark::RegisterBenchmark((std::string("Utf8CheckFloor/") + s.name).c_str(), utf8CheckFloor, s);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
