// Command: evict
// Category: Order Management
#include <algorithm>
#include <cmath>

#include "quorvane/cmds/base.hpp"
#include "quorvane/cmds/quote_wait.hpp"
#include "quorvane/cmds/utils.hpp"
#include "velkit/async.hpp"
#include "velkit/pyfmt/pyfmt.hpp"
#include "quorvane/core/quote_view.hpp"
#include "quorvane/core/contracts.hpp"
#include "quorvane/core/order_services.hpp"
#include "quorvane/core/instruments.hpp"

namespace quorvane {

// Closes matching positions in two passes: the first checks quotes, deltas and contracts and
// builds one buy text per position, the second runs those texts. No order leaves until every
// position has been looked at, so an error thrown in the first pass means nothing was sent.
struct IOpPositionEvict : IOp {
  static constexpr const char* doc = R"(Close positions through order automation, optionally only those at a delta or beyond.

Usage:
    evict <symbol> [quantity] [delta] [algo]

Arguments:
    * symbol: Symbol or shell pattern of the positions to close; wildcards such as "AAPL*" work.
      A future is selected with a wildcard ("MES*", not "MES").
    * quantity: Quantity to close, or -1 for each whole position (default: -1)
    * delta: Close only options whose delta, without sign, is at least this (0 to 1; default: 0
      for no floor). Other instruments count as delta 1.
    * algo: Order algorithm overriding the default by kind (MIDPRICE; AF for options; PRTMKT for futures)

Returns:
    Nothing. One order is run through the buy command per position closed.

Examples:
    # The whole position
    evict AAPL

    # A given quantity
    evict AAPL 50

    # Every position
    evict *

    # A future
    evict MES*)";

  std::string sym;
  double qty = -1;
  double delta = 0;
  std::vector<std::string> algo;

  std::vector<DArg> argmap() override {
    return {
        velkit::arg("sym", sym),
        velkit::arg("qty", qty, velkit::toFloat,
                    {.deflt = -1.0,
                     .verify = [](const double& v) { return v == -1 || (std::isfinite(v) && v > 0); },
                     .desc = "qty is the exact quantity to evict (or -1 to evict entire position)",
                     .expected = "a quantity above 0, or -1 for the whole position"}),
        velkit::arg("delta", delta, velkit::toFloat,
                    {.deflt = 0.0,
                     .verify = [](const double& v) { return v >= 0 && v <= 1; },
                     .desc = "only evict matching contracts with current delta >= X (not used if symbol isn't an "
                             "option). deltas are positive for all contracts in this case (so asking for 0.80 will "
                             "evict calls with delta >= 0.80 and puts with delta <= -0.80)",
                     .expected = "a delta from 0 to 1"}),
        velkit::arg("*algo", algo,
                    {.deflt = std::vector<std::string>{},
                     .desc = "Optionally provide your own evict algo name to override the default choice"}),
    };
  }

  asio::awaitable<Value> run() override {
    std::optional<double> want;
    // Stays unset for the -1 mark, so the lookup gets no quantity rather than a negative one.
    if (qty != -1) want = qty;
    auto entries = state->orders().contractsForPosition(sym, want);
    if (entries.empty()) {
      spdlog::error("No contracts found for: {}", sym);
      co_return nullptr;
    }

    std::vector<std::string> orders;
    for (const auto& entry : entries) {
      Contract contract = entry.contract;
      // The contract may be replaced by its qualified form below, but this key stays the same for
      // the quote, the messages and the order text.
      std::string key = state->contracts().lookupKey(contract);

      // The order needs a two-sided quote; one that is not live is added first.
      if (!state->quotes().quoteExists(key)) {
        spdlog::info("Quote didn't exist, adding now...");
        co_await runoplive("add", "\"" + key + "\"");
      }
      auto sides = co_await pollFor([&] { return twoSidedQuote(state->quotes(), key); });
      // A missing quote throws and so stops the whole command, while a missing delta further down
      // only skips that position.
      if (!sides) throw velkit::AssertionFailure("[" + key + "] No bid and ask, so no position was evicted");
      double mid = (sides->first + sides->second) / 2;

      // A floor of 0 skips the wait for a delta altogether. Other instruments count as delta 1,
      // which passes any floor allowed.
      if (delta != 0 && contract.isOptionKind()) {
        auto readDelta = [&]() -> std::optional<double> {
          auto* rec = state->quotes().quoteState.find(key);
          auto greeks = rec ? (*rec)->modelGreeks() : std::nullopt;
          // A delta of exactly 0 is treated as not yet arrived, so the poll goes on waiting.
          if (!greeks || !isset(greeks->delta) || *greeks->delta == 0) return std::nullopt;
          return *greeks->delta;
        };
        auto d = co_await pollFor(readDelta);
        if (!d) {
          spdlog::warn("[{}] No delta arrived, so the position is not evicted", key);
          continue;
        }
        // The sign is dropped so that one floor serves calls and puts: with 0.80, a put at -0.85
        // is closed and a call at 0.60 is kept.
        if (std::fabs(*d) < delta) continue;
      }

      // Without a conId the contract is qualified, which must give exactly one result; the kind
      // checks and the log below then use the qualified contract.
      if (!contract.conId) {
        std::vector<Contract> one{contract};
        auto q = co_await state->contracts().qualify(std::move(one));
        if (q.size() != 1 || !q[0]) throw velkit::ValueError("[" + key + "] Contract could not be qualified");
        contract = *q[0];
      }

      std::string algoName = "MIDPRICE";
      if (contract.isOptionKind())
        algoName = "AF";
      else if (contract.kind == ContractKind::Future)
        algoName = "PRTMKT";
      // Only the first word typed is used, and it applies to every position whatever its kind.
      if (!algo.empty()) algoName = algo.front();

      spdlog::info("[{}] [{}] Submitting through spread tracking order automation...", sym,
                   velkit::pyTupleRepr({Value(contract.localSymbol), Value(entry.quantity), Value(mid)}));
      // The sign is flipped to close: a long position of 100 becomes a quantity of -100, which
      // sells, and a short -3 becomes 3, which buys.
      orders.push_back(key + " " + numberText(Value(-entry.quantity)) + " " + algoName);
    }

    if (!orders.empty()) {
      std::vector<asio::awaitable<Value>> runs;
      // Every text is in place before the first run is created, so orders does not grow while runs
      // may refer to its strings.
      for (const auto& text : orders) runs.push_back(runoplive("buy", text));
      co_await velkit::gatherFirstError(std::move(runs));
    }
    co_return nullptr;
  }
};

}  // namespace quorvane

QUORVANE_COMMAND(orders, evict, IOpPositionEvict, "evict")
