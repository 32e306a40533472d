// The JSON reader (parseJson) against nlohmann's parser (the baseline) and against simdjson's
// parse alone (the floor: no Value tree built), on three texts: NVIDIA's SEC company facts file of
// the test fixtures (under $QUORVANE_SOURCE_DIR/tests/fixtures, or the source tree this was built
// from), a 300 KB object holding one long string, and
// 1,000 small records; and the growth of each reader's time from 100 to 100k records. Each
// reader's Value is freed outside the timing (freeing is the same code for both, nlohmann's
// destructor); the _AndFree rows time reading and freeing together.
#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "velkit/json/json.hpp"

namespace {

using velkit::Value;

std::string companyFacts() {
  const char* env = std::getenv("QUORVANE_SOURCE_DIR");
  std::filesystem::path src = env ? env : QUORVANE_SOURCE_DIR;
  std::ifstream in(src / "tests" / "fixtures" / "sec" / "companyfacts" / "CIK0001045810.json", std::ios::binary);
  if (!in) return "";
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Prose with an escape and a few multi-byte characters now and then.
std::string longString() {
  std::string s = R"({"text":")";
  const std::string line = "The quick brown fox jumps over the lazy dog; caf\xc3\xa9 na\xc3\xafve \xe2\x82\xac 12.50\\n";
  while (s.size() < 300 * 1024) s += line;
  return s + "\"}";
}

std::string records(int count = 1000) {
  std::string s = "[";
  for (int i = 0; i < count; ++i) {
    s += R"({"id":)" + std::to_string(i) + R"(,"symbol":"SYM)" + std::to_string(i % 97) + R"(","price":)" +
         std::to_string(100 + i % 50) + "." + std::to_string(i % 100) + R"(,"qty":)" + std::to_string(100 * (i % 7 + 1)) +
         R"(,"side":")" + (i % 2 ? "BUY" : "SELL") + R"(","ts":"2024-06-11T09:30:)" + std::to_string(10 + i % 50) +
         R"(","filled":)" + (i % 3 ? "true" : "false") + R"(,"tags":["day","lmt"]},)";
  }
  s.back() = ']';
  return s;
}

const std::string& text(int which) {
  static const std::string texts[] = {companyFacts(), longString(), records()};
  return texts[which];
}

bool ready(benchmark::State& state, const std::string& t) {
  if (!t.empty()) return true;
  state.SkipWithError("the company facts file is not in the test fixtures");
  return false;
}

// Times `read` on the text; the Value it returns is freed outside the timing unless `andFree`.
template <class Read>
void timeReads(benchmark::State& state, const std::string& t, bool andFree, Read read) {
  if (!ready(state, t)) return;
  for (auto _ : state) {
    Value v = read(t);
    benchmark::DoNotOptimize(v);
    if (andFree) continue;
    state.PauseTiming();
    v = Value();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * t.size()));
}

void BM_ParseJson(benchmark::State& state, int which) {
  timeReads(state, text(which), false, [](const std::string& t) { return velkit::parseJson(std::string_view(t)); });
}

// The same, from a buffer with room for simdjson's padding: read in place, no copy.
void BM_ParseJsonInPlace(benchmark::State& state, int which) {
  std::string t = text(which);
  t.reserve(t.size() + velkit::kJsonPadding);
  timeReads(state, t, false, [](const std::string& t) { return velkit::parseJson(t); });
}

void BM_Nlohmann(benchmark::State& state, int which) {
  timeReads(state, text(which), false, [](const std::string& t) { return Value::parse(t); });
}

void BM_ParseJson_AndFree(benchmark::State& state, int which) {
  timeReads(state, text(which), true, [](const std::string& t) { return velkit::parseJson(std::string_view(t)); });
}

void BM_Nlohmann_AndFree(benchmark::State& state, int which) {
  timeReads(state, text(which), true, [](const std::string& t) { return Value::parse(t); });
}

// simdjson's parse alone of `t`: the floor of every reader.
void timeSimdjsonOnly(benchmark::State& state, const std::string& t) {
  simdjson::padded_string padded(t);
  simdjson::dom::parser parser;
  for (auto _ : state) {
    auto doc = parser.parse(padded);
    if (doc.error()) state.SkipWithError(simdjson::error_message(doc.error()));
    benchmark::DoNotOptimize(doc.value_unsafe());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * t.size()));
}

void BM_SimdjsonOnly(benchmark::State& state, int which) {
  const std::string& t = text(which);
  if (ready(state, t)) timeSimdjsonOnly(state, t);
}

#define JSON_BENCH(fn)                                                     \
  BENCHMARK_CAPTURE(fn, company_facts, 0)->Unit(benchmark::kMillisecond); \
  BENCHMARK_CAPTURE(fn, long_string, 1)->Unit(benchmark::kMicrosecond);   \
  BENCHMARK_CAPTURE(fn, records, 2)->Unit(benchmark::kMicrosecond)

JSON_BENCH(BM_ParseJson);
JSON_BENCH(BM_ParseJsonInPlace);
JSON_BENCH(BM_Nlohmann);
JSON_BENCH(BM_ParseJson_AndFree);
JSON_BENCH(BM_Nlohmann_AndFree);
JSON_BENCH(BM_SimdjsonOnly);

// ---- growth with the document's size ----
// The records text at 100, 1k, 10k and 100k records (about 15 MB): each 10x step should cost
// about 10x, as simdjson's parse alone (the floor) and nlohmann's parser do.

const std::string& recordsOf(std::int64_t count) {
  static std::map<std::int64_t, std::string> texts;
  auto [it, fresh] = texts.try_emplace(count);
  if (fresh) it->second = records(static_cast<int>(count));
  return it->second;
}

void BM_GrowthParseJson(benchmark::State& state) {
  timeReads(state, recordsOf(state.range(0)), false, [](const std::string& t) { return velkit::parseJson(std::string_view(t)); });
}

void BM_GrowthNlohmann(benchmark::State& state) {
  timeReads(state, recordsOf(state.range(0)), false, [](const std::string& t) { return Value::parse(t); });
}

void BM_GrowthSimdjsonOnly(benchmark::State& state) { timeSimdjsonOnly(state, recordsOf(state.range(0))); }

#define GROWTH_BENCH(fn) BENCHMARK(fn)->RangeMultiplier(10)->Range(100, 100000)->ArgName("records")->Unit(benchmark::kMicrosecond)

GROWTH_BENCH(BM_GrowthParseJson);
GROWTH_BENCH(BM_GrowthNlohmann);
GROWTH_BENCH(BM_GrowthSimdjsonOnly);

}  // namespace

BENCHMARK_MAIN();
