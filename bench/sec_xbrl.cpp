// Building the income statement of Apple's 10-Q (quarter ended 2025-03-29) from its XBRL set
// (instance, schema, presentation, label, calculation and definition linkbases, ~1.8 MB),
// against pugixml loading the same six documents alone (the floor).
#include <benchmark/benchmark.h>
#include <pugixml.hpp>

#include <fstream>
#include <sstream>
#include <string>

#include "quorvane/clients/sec_edgar.hpp"

namespace {

using namespace quorvane::clients::sec;

// Builds the path from the source root fixed at compile time, so the working directory does not
// matter. A file that cannot be opened yields an empty string, not an exception.
std::string read(const std::string& name) {
  std::ifstream in(std::string(QUORVANE_SOURCE_DIR) + "/tests/fixtures/sec/xbrl/aapl-10q-0000320193-25-000057/" + name,
                   std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Read once, on the first call; each benchmark calls this before its loop, so disk time stays out
// of the figures. The initialisers are positional and must follow the member order of Sources.
const XbrlDocument::Sources& sources() {
  static const XbrlDocument::Sources s{read("aapl-20250329_htm.xml"), read("aapl-20250329.xsd"),
                                       read("aapl-20250329_pre.xml"), read("aapl-20250329_lab.xml"),
                                       read("aapl-20250329_cal.xml"), read("aapl-20250329_def.xml")};
  return s;
}

void IncomeStatement(benchmark::State& state) {
  const auto& s = sources();
  for (auto _ : state) {
    auto table = XbrlDocument::parse(s).statement(StatementKind::Income);
    benchmark::DoNotOptimize(table);
  }
}

// Parses once ahead of the loop, so its gap to IncomeStatement is roughly the cost of parsing.
void StatementOnly(benchmark::State& state) {
  auto doc = XbrlDocument::parse(sources());
  for (auto _ : state) {
    auto table = doc.statement(StatementKind::Income);
    benchmark::DoNotOptimize(table);
  }
}

void PugixmlFloor(benchmark::State& state) {
  const auto& s = sources();
  for (auto _ : state) {
    // Pointers keep the list from copying the texts inside the timed loop.
    for (const std::string* text : {&s.instance, &s.schema, &s.presentation, &s.label, &s.calculation, &s.definition}) {
      pugi::xml_document doc;
      // load_buffer parses a private copy, leaving the shared text intact for the next iteration.
      benchmark::DoNotOptimize(doc.load_buffer(text->data(), text->size()));
    }
  }
}

BENCHMARK(IncomeStatement)->Unit(benchmark::kMillisecond);
BENCHMARK(StatementOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(PugixmlFloor)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
