// Command: reporter
// Category: Utilities
#include <fmt/format.h>

#include "quorvane/cmds/base.hpp"
#include "quorvane/core/contracts.hpp"
#include "quorvane/core/quote_view.hpp"
#include "velkit/clock.hpp"
#include "velkit/errors.hpp"
#include "velkit/pyfmt/pyfmt.hpp"

namespace quorvane {

namespace {

std::string plainText(const std::optional<double>& v) { return v ? velkit::pyRepr(*v) : "None"; }

std::string handleText(const TaskHandle& h) {
  return fmt::format("Task(id={}, name={})", h.id, velkit::pyReprText(h.name));
}

// The suggestion for a VIX level; NaN counts as moderate.
std::string suggestion(double vixLast) {
  // Both bounds are strict: 14.99 is low, 15 and 25 are moderate, 25.01 is high.
  if (vixLast < 15) return "VIX LOW - SUGGEST DIRECTIONAL LONG";
  if (vixLast > 25) return "VIX HIGH - SUGGEST VOLATILITY STRADDLES";
  return "VIX MODERATE";
}

// One report of the quote under `key`, with the VIX reading under `vixKey`; both records are
// looked up afresh, so a quote added after the task started is reported from then on.
asio::awaitable<void> report(AppCore* state, std::string key, std::string vixKey) {
  // The whole report is inside the try, so a missing quote or VIX price is logged and this run
  // ends normally instead of throwing out of the task.
  try {
    auto& quotes = state->quotes().quoteState;
    auto* iticker = quotes.find(key);
    // Two cases are checked: no entry under the key, and an entry whose record pointer is null.
    if (!iticker || !*iticker) throw velkit::ValueError("no live quote for " + key);
    // The record is read without a co_await in between, so the reference is not held across a
    // suspension.
    const QuoteRecord& r = **iticker;
    double age = r.age(velkit::clock().now());
    std::string sym = r.contract.localSymbol;
    std::string last = plainText(r.last()), bid = plainText(r.bid()), ask = plainText(r.ask());
    // Logged before the VIX is looked up, so a missing VIX price costs just the second line.
    spdlog::info("[" + sym + "] REPORT: last=" + last + ", bid=" + bid + ", ask=" + ask + ", age=" +
                 velkit::pyRepr(age) + "s");
    auto* vix = quotes.find(vixKey);
    std::optional<double> vixLast = vix && *vix ? (*vix)->last() : std::nullopt;
    if (!vixLast) throw velkit::ValueError("no VIX last price");
    spdlog::info("[" + sym + "] VIX: " + velkit::pyFormat(*vixLast, ".2f") + " -> " + suggestion(*vixLast));
  } catch (const std::exception& e) {
    // A cancellation must pass through; logged as an ordinary error, it would be swallowed here.
    velkit::rethrowIfCancelled(std::current_exception());
    spdlog::error("[REPORT ERROR] " + std::string(e.what()));
  }
  co_return;
}

}  // namespace

struct IOpMarketReporter : IOp {
  static constexpr const char* doc = R"(Generate periodic market strength report using internal data.

    Usage:
        reporter [symbol ...]

    Arguments:
        * symbol: One or more symbols to enable periodic reporting for

    Returns:
        None (creates recurring background tasks)

    Examples:
        # Enable reporting for symbols
        reporter AAPL MSFT

        # Report on multiple indices
        reporter /ES /NQ /RTY
    )";

  std::vector<std::string> symbols;

  std::vector<DArg> argmap() override {
    return {velkit::arg("*symbols", symbols,
                        {.deflt = std::vector<std::string>{},
                         .desc = "Enable periodic directional state reporting for specific symbols"})};
  }

  asio::awaitable<Value> run() override {
    // The VIX is resolved and must already have a row before the loop starts, so a failure here
    // creates no task at all.
    auto vixFound = co_await state->quotes().positionalQuoteRepopulate("I:VIX");
    if (!vixFound.second) throw velkit::ValueError("[reporter] No contract for I:VIX");
    std::string vixKey = state->contracts().lookupKey(*vixFound.second);
    if (vixKey.empty()) throw velkit::ValueError("[reporter] No quote key for I:VIX");
    if (!state->quotes().quoteState.find(vixKey)) throw velkit::ValueError("[reporter] VIX is not live: " + vixKey);

    // The first run has no delay; 1000 runs with 90-second pauses span about 25 hours (1000 x 90 s
    // = 90,000 s).
    const velkit::BGSchedule schedule{.delay = std::chrono::seconds(0), .runs = 1000, .pause = std::chrono::seconds(90)};
    for (const auto& name : symbols) {
      auto [found, contract] = co_await state->quotes().positionalQuoteRepopulate(name);
      // The view answers the typed name as found even when nothing resolves, so a missing
      // contract counts as not found.
      if (found.empty() || !contract) {
        // An unknown name is logged and skipped, so the names after it still get their tasks.
        spdlog::error("[{}] Not found?", name);
        continue;
      }
      // Unlike the VIX, this key is not checked for a live row: its reports log an error until the
      // quote is added.
      std::string key = state->contracts().lookupKey(*contract);
      // The local pointer lets the task capture the core by value and hold nothing of this command
      // object, which the task can outlive.
      AppCore* core = state;
      // The lambda keeps its own copies of the keys and passes copies to `report`, so each call
      // starts a coroutine that owns its strings.
      auto created = task_create(
          "market direction reporter for " + name, [core, key, vixKey] { return report(core, key, vixKey); }, schedule);
      spdlog::info("[{}] Created recurring reporting task: {}", name, handleText(*created));
    }
    co_return nullptr;
  }
};

}  // namespace quorvane

QUORVANE_COMMAND(utilities, reporter, IOpMarketReporter, "reporter")
