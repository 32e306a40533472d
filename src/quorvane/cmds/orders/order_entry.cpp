#include "quorvane/cmds/orders/order_entry.hpp"

#include <fmt/format.h>

#include <cmath>

#include "quorvane/core/contracts.hpp"
#include "quorvane/core/order_services.hpp"
#include "quorvane/core/quote_view.hpp"
#include "quorvane/core/request_lang.hpp"
#include "quorvane/core/trades.hpp"
#include "velkit/pyfmt/pyfmt.hpp"

namespace quorvane {

std::string orderTextOf(const std::vector<std::string>& words) {
  std::string text;
  for (const auto& w : words) {
    if (!text.empty()) text += ' ';
    text += w.find(' ') != std::string::npos ? "'" + w + "'" : w;
  }
  return text;
}

namespace {

// The kind an order was entered as: a market order for the opening auction is MOO.
std::string kindOf(const Order& o) { return isMarketOnOpen(o) ? "MOO" : o.orderType; }

Value orderValue(const Trade& t, const std::string& key, const std::string& status) {
  return Value{{"orderId", t.order.orderId},
               {"symbol", key},
               {"action", t.order.action},
               {"quantity", t.order.totalQuantity},
               {"orderType", kindOf(t.order)},
               {"lmtPrice", t.order.lmtPrice ? Value(*t.order.lmtPrice) : Value(nullptr)},
               {"status", status}};
}

// The row an order line adds to price its order (the quote of an order without a price) is
// dropped again unless the order goes out: a refused order adds no row.
class AddedRow {
 public:
  AddedRow(QuoteView& quotes, std::string key) : quotes_(quotes), key_(std::move(key)), live_(quotes.quoteExists(key_)) {}
  AddedRow(const AddedRow&) = delete;
  AddedRow& operator=(const AddedRow&) = delete;
  ~AddedRow() {
    if (kept_ || live_ || !quotes_.quoteExists(key_)) return;
    try {
      quotes_.removeQuote(key_);
    } catch (const std::exception& e) {
      spdlog::warn("[{}] The quote added for the order stays: {}", key_, e.what());
    }
  }
  void keep() { kept_ = true; }

 private:
  QuoteView& quotes_;
  std::string key_;
  bool live_;
  bool kept_ = false;
};

}  // namespace

asio::awaitable<Value> placeFromText(IOp& op, const std::string& text, const std::string& defaultKind) {
  OrderRequest request = op.state->orders().requestlang.parse(text);
  const std::string& name = request.symbol;
  if (name.empty()) {
    spdlog::error("[{}] An order needs an instrument and a quantity", text);
    co_return Value(false);
  }
  const bool hasQty = request.qty && *request.qty != 0;
  const bool hasAmount = request.amount && *request.amount != 0;
  if (!hasQty && !hasAmount) {
    spdlog::error("[{}] Quantity must be a non-zero number", name);
    co_return Value(false);
  }
  auto [key, contract] = co_await op.state->quotes().positionalQuoteRepopulate(name);
  if (!contract) {
    spdlog::error("[{}] Contract not found", name);
    co_return Value(false);
  }
  AddedRow row(op.state->quotes(), op.state->contracts().lookupKey(*contract));
  const bool buy = request.isBuy();
  const std::string kind = request.algo.empty() ? velkit::upper(defaultKind) : request.algo;

  Order order;
  order.action = buy ? "BUY" : "SELL";
  order.clientId = op.state->clientId();
  order.orderType = "MKT";
  std::optional<double> price = request.limit;
  const bool adaptive = kind == "AF" || kind == "AS";
  // The algorithm works a priced order only when it is written; a default AF leaves a plain limit.
  if (adaptive && (!price || !request.algo.empty())) {
    order.algoStrategy = "Adaptive";
    order.algoParams = {{"adaptivePriority", kind == "AS" ? "Patient" : "Urgent"}};
  }
  if (price) {
    order.orderType = "LMT";
  } else if (kind == "MOO") {
    order.tif = "OPG";
  } else if (kind == "MIDPRICE" || kind == "REL" || kind == "MOC") {
    order.orderType = kind;
  } else if (kind == "LMT") {
    price = op.state->orders().entryPriceForContract(*contract, buy);
    if (!price) {
      spdlog::error("[{}] No quote for a limit price", name);
      co_return Value(false);
    }
    order.orderType = "LMT";
  } else if (!adaptive && kind != "MKT" && kind != "PRTMKT") {
    spdlog::error("[{}] Unknown price or algorithm: {}", name, kind);
    co_return Value(false);
  }
  order.lmtPrice = price;

  if (hasQty) {
    order.totalQuantity = std::fabs(*request.qty);
  } else {
    // An amount: the whole units it pays for at the limit, else at the quote's midpoint.
    std::optional<double> each = price ? price : op.state->orders().entryPriceForContract(*contract, buy);
    const double unit = each ? std::fabs(*each) * op.state->contracts().multiplierOf(*contract) : 0;
    order.totalQuantity = unit > 0 ? std::floor(std::fabs(*request.amount) / unit) : 0;
    if (!(order.totalQuantity > 0)) {
      spdlog::error("[{}] {} buys no whole unit at {}", name, velkit::pyFormat(std::fabs(*request.amount), ",.2f"),
                    each ? velkit::pyRepr(*each) : std::string("an unknown price"));
      co_return Value(false);
    }
  }

  if (auto why = co_await op.state->orders().orderRefusal(*contract, order); !why.empty()) {
    spdlog::error("[{}] Order refused: {}", name, why);
    co_return Value(false);
  }

  if (request.preview) {
    row.keep();
    Trade shown;
    shown.order = order;
    Value out = orderValue(shown, key, "Preview");
    spdlog::info("[{}] Preview: {}", key, out.dump());
    if (auto error = co_await op.ib->whatIfOrderAsync(*contract, order))
      out["error"] = "order refused: " + error->errorString;
    co_return out;
  }
  op.state->orders().stop().throwIfRequested();  // no order leaves once the session is ending
  auto trade = op.ib->placeOrder(*contract, order);
  if (!trade) co_return Value(false);
  if (!refusalOf(*trade)) row.keep();
  Value out = orderValue(*trade, key, trade->orderStatus.status);
  // The broker's refusal fails the line; its error has been logged as it came.
  if (auto why = refusalOf(*trade)) {
    spdlog::info("[{}] Refused: {}", key, out.dump());
    out["error"] = fmt::format("order {} refused: {}", trade->order.orderId, *why);
    co_return out;
  }
  spdlog::info("[{}] Placed: {}", key, out.dump());
  co_return out;
}

}  // namespace quorvane
