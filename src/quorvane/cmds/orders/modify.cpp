// Command: modify
// Category: Order Management
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "quorvane/cmds/base.hpp"
#include "quorvane/core/contracts.hpp"
#include "quorvane/core/order_services.hpp"
#include "quorvane/core/questions.hpp"
#include "quorvane/core/trades.hpp"
#include "velkit/numeric/numeric.hpp"
#include "velkit/pyfmt/pyfmt.hpp"

namespace quorvane {

namespace {

// Never cuts: a text longer than width is returned whole and only shifts the rest of the line.
std::string padRight(const std::string& s, std::size_t width) {
  return s.size() >= width ? s : s + std::string(width - s.size(), ' ');
}

std::string localOrSymbol(const Contract& c) { return c.localSymbol.empty() ? c.symbol : c.localSymbol; }

// A free answer as a change: nothing when empty, else the number it spells.
std::optional<double> answerNumber(const Value& v) {
  // Null, false and empty text all count as no answer, which leaves that field of the order alone;
  // the text "155.5" gives 155.5.
  if (v.is_null() || (v.is_boolean() && !v.get<bool>())) return std::nullopt;
  if (v.is_number()) return v.get<double>();
  std::string s = v.is_string() ? v.get<std::string>() : v.dump();
  if (s.empty()) return std::nullopt;
  return velkit::toFloat(s);
}

}  // namespace

// Changes one open order. Typed words go through parse_tokens to runDirect, which returns a value
// describing the outcome; without an order id runInteractive asks and only logs. Both gather the
// fields to change in an OrderChanges and hand it to submit, the one place that sends the order.
struct IOpOrderModify : IOp {
  static constexpr const char* doc = R"(Modify an existing order's price, quantity, or stop level.

Usage:
    modify [order_id] [@ price] [- stop] [quantity]

Arguments:
    * order_id: Order ID to modify (required for non-interactive mode)
    * @ price: New limit price, prefixed with @ (optional)
    * - stop: New stop price, prefixed with - (optional)
    * quantity: New quantity (optional)

Examples:
    # Interactive mode: choose the order and answer the questions
    modify

    # New limit price
    modify 123 @ 155.00

    # New limit price and quantity
    modify 123 @ 155.00 200

    # New stop price
    modify 123 - 150.00

    # New stop price and quantity
    modify 123 - 150.00 200

    # New limit and stop prices
    modify 123 @ 155.00 - 150.00

    # New limit price, stop price and quantity
    modify 123 @ 155.00 - 150.00 200

    # New quantity (a number with no prefix is the quantity)
    modify 123 200)";

  // Zero means not typed for these four fields: positive refuses 0 for the prices and the
  // quantity, and run takes an order id of 0 as none.
  long long order_id = 0;
  double price = 0.0;
  double stop = 0.0;
  double quantity = 0.0;
  std::vector<std::string> tokens;

  std::vector<DArg> argmap() override { return {velkit::arg("*tokens", tokens)}; }

  // A typed change: a positive finite number, else an error naming it (it is never ignored).
  static double positive(const std::string& word, const std::string& what) {
    double v = velkit::toFloat(word);
    if (!std::isfinite(v) || v <= 0) throw velkit::ValueError("The new " + what + " must be a positive number: " + word);
    return v;
  }

  void parse_tokens() {
    std::vector<std::string> words = tokens;
    if (words.empty()) return;
    // The first word is the order id; the changes after it may come in any order, and a repeated
    // one overwrites the earlier.
    order_id = velkit::wholeArgument<long long>("order id", words[0]);
    for (std::size_t i = 1; i < words.size(); ++i) {
      const std::string& w = words[i];
      // The prefix must stand as its own word: in "- 150.00" the number is a stop, while "-150.00"
      // is read as a quantity and refused for being negative.
      if (w == "@" || w == "-") {
        if (i + 1 >= words.size()) break;
        (w == "@" ? price : stop) = positive(words[++i], w == "@" ? "limit price" : "stop price");
      } else {
        quantity = positive(w, "quantity");
      }
    }
  }

  asio::awaitable<Value> run() override {
    parse_tokens();
    if (order_id > 0) co_return co_await runDirect();
    co_await runInteractive();
    co_return nullptr;
  }

 private:
  // Fields not typed are left unset rather than 0. An order id alone thus gives an empty set,
  // which runDirect answers with a summary instead of sending anything.
  OrderChanges changesTyped() const {
    OrderChanges c;
    if (price > 0) c.lmtPrice = price;
    if (stop > 0) c.stop = stop;
    if (quantity > 0) c.totalQuantity = quantity;
    return c;
  }

  Value summary(const Trade& t) const {
    const Order& o = t.order;
    // A price of 0 is shown as null, the same as one that was never set.
    auto nonZero = [](const std::optional<double>& v) { return v && *v != 0 ? Value(*v) : Value(nullptr); };
    return Value{{"order_id", o.orderId},
                 {"symbol", state->contracts().nameForContract(t.contract)},
                 {"action", o.action},
                 {"quantity", o.totalQuantity},
                 {"price", nonZero(o.lmtPrice)},
                 {"stop", nonZero(o.auxPrice)},
                 {"order_type", o.orderType},
                 {"status", t.orderStatus.status}};
  }

  // Submits the changed order; the reason when the core or the broker refused the change,
  // empty when it was made.
  asio::awaitable<std::string> submit(const std::shared_ptr<Trade>& trade, const OrderChanges& changes,
                                      long long* newOrderId = nullptr) {
    // Shares ownership with the trade while pointing at its order, so the order stays alive across
    // the wait without being copied.
    std::shared_ptr<const Order> given(trade, &trade->order);
    auto [next, refused] = co_await state->orders().safeModify(trade->contract, given, changes);
    // Getting the same pointer back means nothing was changed, which counts as a refusal. The word
    // "refused" stands in when no reason came, because an empty text means success to the callers.
    if (!next || next.get() == given.get()) co_return refused.empty() ? std::string("refused") : refused;
    spdlog::info("Submitting order update: {} :: {}", toValue(trade->contract).dump(), orderText(*next));
    // Counted before placing, so that when the same trade comes back its older errors are not
    // taken for an answer to this change. A different trade is read from its first entry.
    const std::size_t logged = trade->log.size();
    // Checked after the wait in safeModify and before sending, with no other wait in between.
    state->orders().stop().throwIfRequested();  // no change leaves once the session is ending
    auto placed = ib->placeOrder(trade->contract, *next);
    spdlog::info("Updated: {}", placed ? tradeText(*placed) : std::string("None"));
    // The broker's refusal of the change is the error it adds to the order's log.
    if (placed)
      for (std::size_t i = placed == trade ? logged : 0; i < placed->log.size(); ++i)
        if (placed->log[i].errorCode != 0) co_return placed->log[i].message;
    // Written only once no error was found, so a refused change leaves the caller's value alone.
    if (newOrderId) *newOrderId = next->orderId;
    co_return std::string();
  }

  asio::awaitable<Value> runDirect() {
    long long id = order_id;
    // Declared outside the try so that the handler can tell a failed lookup from a failed update.
    std::shared_ptr<Trade> trade;
    try {
      for (const auto& t : ib->openTrades())
        if (t->order.orderId == id) {
          trade = t;
          break;
        }
      if (!trade) {
        spdlog::error("Order [{}] not found!", id);
        co_return Value{{"error", fmt::format("Order {} not found", id)}};
      }
      OrderChanges changes = changesTyped();
      if (changes.empty()) co_return summary(*trade);
      long long newId = 0;
      std::string refused = co_await submit(trade, changes, &newId);
      // A refusal comes back as a value with its reason, while an exception caught below is logged
      // and gives null.
      if (!refused.empty()) {
        spdlog::error("Failed to modify order [{}]: {}", id, refused);
        co_return Value{
            {"success", false}, {"error", fmt::format("Failed to modify order {}", id)}, {"reason", refused}};
      }
      co_return Value{{"order_id", id}, {"new_order_id", newId}, {"status", "modified"}};
    } catch (const std::exception&) {
      // Cancellation must pass through before the logging below, or it would be swallowed and
      // reported as a failed update.
      velkit::rethrowIfCancelled(std::current_exception());
      auto why = velkit::describe(std::current_exception());
      if (trade)
        spdlog::error("[{}] Failed to update? ({})", localOrSymbol(trade->contract), why);
      else
        spdlog::error("Order [{}] could not be looked up ({})", id, why);
    }
    co_return nullptr;
  }

  asio::awaitable<void> runInteractive() {
    auto kept = pickableTrades(ib->openTrades(), state->clientId());
    co_await state->contracts().qualifyLegs(contractsOf(kept));
    Choices choices;
    for (std::size_t i = 0; i < kept.size(); ++i) {
      const Trade& t = *kept[i];
      const Order& o = t.order;
      std::string title = padRight(o.action, 4) + " " + padRight(quantityText(o.totalQuantity), 6) + " -> " +
                          state->contracts().nameForContract(t.contract) + " " + o.orderType + " " + o.tif + " lmt:$" +
                          padRight(velkit::fmtPrice(o.lmtPrice.value_or(0)), 7) + " aux:$" +
                          padRight(velkit::fmtPrice(o.auxPrice.value_or(0)), 7) + " status:" + lastStatus(t) +
                          " events:" + std::to_string(t.log.size());
      // The answer to the first question is this index into kept, so kept must not change before
      // it is used.
      choices.emplace_back(title, Value(i));
    }
    std::vector<Question> questions = {Q("Current Order", choices), Q("New Limit Price"), Q("New Stop Price"),
                                       Q("New Quantity")};

    std::shared_ptr<Trade> chosen;
    try {
      Value got = co_await state->orders().qask(std::move(questions));
      if (got.is_null()) co_return;  // nobody was asked
      if (!truthy(got)) {
        spdlog::info("User canceled modification request");
        co_return;
      }
      const Value& pick = got.at("Current Order");
      // An answer that is no index into kept throws while chosen is still empty, so the handler
      // reports that no order was modified; later errors name the chosen contract.
      if (!pick.is_number_integer() || pick.get<long long>() < 0 ||
          pick.get<long long>() >= static_cast<long long>(kept.size()))
        throw velkit::ValueError("No order was chosen");
      chosen = kept[pick.get<std::size_t>()];
      const Value none;
      auto answer = [&](const char* label) { return got.contains(label) ? got.at(label) : none; };
      Value lmt = answer("New Limit Price"), stp = answer("New Stop Price"), qty = answer("New Quantity");
      // An order picked with all three questions left empty ends here without sending anything.
      if (!truthy(lmt) && !truthy(stp) && !truthy(qty)) co_return;
      OrderChanges changes;
      changes.lmtPrice = answerNumber(lmt);
      changes.stop = answerNumber(stp);
      changes.totalQuantity = answerNumber(qty);
      std::string refused = co_await submit(chosen, changes);
      // Thrown so that a refusal reaches the log through the same handler as the other errors.
      if (!refused.empty()) throw velkit::ValueError("The change was refused: " + refused);
    } catch (const std::exception&) {
      auto e = std::current_exception();
      if (velkit::isCancellation(e)) {
        if (chosen) spdlog::warn("[{}] Canceled update!", localOrSymbol(chosen->contract));
      } else if (chosen) {
        spdlog::error("[{}] Failed to update? ({})", localOrSymbol(chosen->contract), velkit::describe(e));
      } else {
        spdlog::error("No order was modified ({})", velkit::describe(e));
      }
    }
  }
};

}  // namespace quorvane

QUORVANE_COMMAND(orders, modify, IOpOrderModify, "modify")
