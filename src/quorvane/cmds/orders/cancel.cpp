// Command: cancel
// Category: Order Management
#include <fnmatch.h>

#include <algorithm>
#include <iterator>

#include "quorvane/cmds/base.hpp"
#include "quorvane/core/contracts.hpp"
#include "quorvane/core/order_services.hpp"
#include "quorvane/core/questions.hpp"
#include "quorvane/core/quote_view.hpp"
#include "quorvane/core/trades.hpp"
#include "velkit/pyfmt/pyfmt.hpp"

namespace quorvane {

namespace {

// Lets byWords match padded option symbols: "AAPL  250117C00150000" becomes "AAPL250117C00150000",
// so a pattern typed without blanks fits it.
std::string withoutBlanks(const std::string& s) {
  std::string out;
  for (char c : s)
    if (c != ' ') out += c;
  return out;
}

// Argument words as order ids (all digits) or texts; repeated values count once.
std::vector<Value> orderIdValues(const std::vector<std::string>& words) {
  std::vector<Value> out;
  for (const auto& w : words) {
    Value v = w;
    // The type chosen here decides how byWords matches: a number is compared with order ids, a
    // text is a symbol pattern. Taking unsigned char keeps isdigit defined for bytes above 127. An
    // empty word stays a text and selects nothing.
    if (!w.empty() && std::all_of(w.begin(), w.end(), [](unsigned char c) { return std::isdigit(c); })) {
      try {
        v = velkit::toInt(w);
      } catch (const std::exception&) {
        // too long for an order id: kept as a text, which matches no symbol
      }
    }
    // Compared after conversion, keeping the typed order: "12 AAPL* 12" gives 12 and AAPL*.
    if (std::find(out.begin(), out.end(), v) == out.end()) out.push_back(v);
  }
  return out;
}

}  // namespace

// Cancels the orders selected either by byWords from the typed words or by pick from a prompt.
// Both return copies of the orders, so the open trades are not walked again while cancelling.
struct IOpOrderCancel : IOp {
  static constexpr const char* doc = R"(Cancel waiting orders via order IDs or interactive prompt.

Usage:
    cancel [order_id... | glob_pattern... | safe]
    cancel :N  (cancel order by quote row number)

Arguments:
    * order_id: Specific order ID to cancel (optional)
    * glob_pattern: Glob pattern to match symbol names (e.g., "AAPL*")
    * safe: Only cancel parent orders, not attached child orders
    * :N: Cancel order by quote row number N

Returns:
    None. Orders are cancelled directly via IBKR API.

Examples:
    # Cancel specific order
    cancel 123

    # Cancel all orders for AAPL
    cancel AAPL*

    # Cancel all parent orders (safe mode)
    cancel safe

    # Interactive cancel (no args)
    cancel)";

  std::vector<Value> orderids;

  std::vector<DArg> argmap() override {
    return {velkit::arg("*orderids", orderids, orderIdValues,
                        {.errmsg = "Order IDs can be order id integers or glob strings for symbols to cancel."})};
  }

  asio::awaitable<Value> run() override {
    std::vector<Order> selected;
    if (orderids.empty()) {
      auto picked = co_await pick();
      // An abandoned or unshown picker ends here without the no-match error, which is kept for an
      // empty selection.
      if (!picked) co_return nullptr;
      selected = std::move(*picked);
    } else {
      selected = byWords();
    }
    if (selected.empty()) {
      spdlog::error("[{}] No match for orders cancel!", velkit::pySetRepr(orderids));
      co_return nullptr;
    }
    for (std::size_t n = 0; n < selected.size(); ++n) {
      spdlog::info("[{} of {}] Matched order to cancel: {}", n + 1, selected.size(), orderText(selected[n]));
      state->orders().cancel(selected[n]);
    }
    co_return nullptr;
  }

 private:
  std::string title(const Trade& t) const {
    const Order& o = t.order;
    double lmt = o.lmtPrice.value_or(0);
    int d = state->contracts().decimals(t.contract);
    // Order value is quantity times limit times multiplier: 2 contracts at 1.25 with multiplier
    // 100 show as 250.00 when the contract has two decimals. Zero decimals fall back to four, and
    // an order without a limit price counts as 0.
    std::string value = velkit::pyFormat(o.totalQuantity * lmt * state->contracts().multiplierOf(t.contract),
                                         ",." + std::to_string(d ? d : 4) + "f");
    // Pads on the left to five characters so that short types line up; longer ones are kept whole.
    std::string type = o.orderType.size() >= 5 ? o.orderType : std::string(5 - o.orderType.size(), ' ') + o.orderType;
    return "[" + std::to_string(o.orderId) + "] " + o.action + " " + state->contracts().nameForContract(t.contract) + " " + type +
           " (" + quantityText(o.totalQuantity) + " * $" + velkit::pyFormat(lmt, ".2f") + ") == $" + value +
           " status:" + lastStatus(t) + " events:" + std::to_string(t.log.size());
  }

  // The orders ticked in the picker of this client's open orders; nothing when abandoned (as
  // logged) or when the picker could not be shown (its refusal is logged).
  asio::awaitable<std::optional<std::vector<Order>>> pick() {
    auto kept = pickableTrades(ib->openTrades(), state->clientId());
    co_await state->contracts().qualifyLegs(contractsOf(kept));
    Choices choices;
    // Each choice carries its index in kept, not an order id, so kept must stay unchanged until
    // the answers are read back below.
    for (std::size_t i = 0; i < kept.size(); ++i) choices.emplace_back(title(*kept[i]), Value(i));
    std::vector<Question> questions{CB("Orders to Cancel", std::move(choices))};
    Value got = co_await state->orders().qask(std::move(questions));
    if (got.is_null()) co_return std::nullopt;  // nobody was asked
    if (!truthy(got)) {
      spdlog::info("Cancel canceled by user cancelling");
      co_return std::nullopt;
    }
    std::vector<Order> out;
    // Answers that are not an index into kept are skipped, so a malformed reply cannot read past
    // its end.
    if (got.contains("Orders to Cancel"))
      for (const auto& v : got.at("Orders to Cancel"))
        if (v.is_number_integer() && v.get<long long>() >= 0 && v.get<long long>() < static_cast<long long>(kept.size()))
          out.push_back(kept[v.get<std::size_t>()]->order);
    co_return out;
  }

  // The word "safe" leaves every attached order out and is no pattern itself; alone, it
  // selects every parent order.
  std::vector<Order> byWords() {
    std::vector<Value> words;
    std::copy_if(orderids.begin(), orderids.end(), std::back_inserter(words), [](const Value& v) { return v != "safe"; });
    // Shorter only when "safe" was among the words, as nothing else is filtered out.
    bool safe = words.size() < orderids.size();
    if (safe && words.empty()) words.push_back("*");
    std::vector<Order> selected;
    for (const auto& value : words) {
      std::optional<std::string> pattern;
      if (value.is_string()) pattern = value.get<std::string>();
      // A row reference such as ":5" is replaced by the symbol of that row, which then goes
      // through the same pattern match as a typed one.
      if (pattern && !pattern->empty() && (*pattern)[0] == ':') {
        auto sym = state->quotes().quoteResolve(*pattern).first;
        if (!sym) spdlog::warn("[{}] No quote row to cancel orders of", *pattern);
        pattern = sym.value_or("");
      }
      // An empty pattern (an empty word, a row that does not exist) selects nothing.
      if (pattern && pattern->empty()) continue;
      for (const auto& t : ib->openTrades()) {
        // Orders of other clients are passed over even when their id or symbol matches.
        if (t->orderStatus.clientId != state->clientId()) continue;
        const Order& o = t->order;
        bool attached = o.parentId != 0;
        if (!pattern) {
          // An order named by its id is taken even when attached and PreSubmitted, unless "safe"
          // is given; patterns are stricter below.
          if (o.orderId == value.get<long long>() && !(safe && attached)) selected.push_back(o);
          continue;
        }
        std::string name = withoutBlanks(t->contract.localSymbol);
        if (fnmatch(pattern->c_str(), name.c_str(), 0) != 0) continue;
        // A pattern leaves out attached orders that are still PreSubmitted; an attached order in
        // another status is taken unless "safe" is given.
        if (attached && (safe || lastStatus(*t) == "PreSubmitted")) continue;
        selected.push_back(o);
      }
    }
    return selected;
  }
};

}  // namespace quorvane

QUORVANE_COMMAND(orders, cancel, IOpOrderCancel, "cancel")
