#include "quorvane/cmds/orders/order_entry.hpp"

#include <fmt/format.h>

#include <cmath>

#include "quorvane/cmds/market_time.hpp"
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

// An order of this kind is placed without a price; a price given with it is refused, never
// taken for a limit order.
bool takesNoPrice(const std::string& kind) {
  return kind == "MKT" || kind == "PRTMKT" || kind == "MOO" || kind == "MOC" || kind == "REL" || kind == "MIDPRICE";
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
    if (namesExpiredContract(name))
      spdlog::error("[{}] The contract has expired", name);
    else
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
  if (price && takesNoPrice(kind)) {
    spdlog::error("[{}] A {} order takes no price: {} was given", name, kind, velkit::pyRepr(*price));
    co_return Value(false);
  }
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
    if (*price <= 0 && !contract->isBag()) {
      spdlog::error("[{}] The quote gives no positive limit price ({}): give a price", name, velkit::pyRepr(*price));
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
    // An amount: the whole units it pays for at the limit, else where the order would fill: the
    // quote's midpoint for a midpoint order, else the side that trades at once.
    const bool marketable = kind != "MIDPRICE";
    std::optional<double> each = price ? price : op.state->orders().entryPriceForContract(*contract, buy, marketable);
    const double unit = each ? std::fabs(*each) * op.state->contracts().multiplierOf(*contract) : 0;
    order.totalQuantity = unit > 0 ? std::floor(std::fabs(*request.amount) / unit) : 0;
    if (!(order.totalQuantity > 0)) {
      spdlog::error("[{}] {} buys no whole unit at {}", name, velkit::pyFormat(std::fabs(*request.amount), ",.2f"),
                    each ? velkit::pyRepr(*each) : std::string("an unknown price"));
      co_return Value(false);
    }
  }

  OrderServices& gateway = op.state->orders();
  if (request.preview) {
    Value out = orderValue(Trade{.contract = *contract, .order = order}, key, "Preview");
    const auto asked = co_await gateway.preview(*contract, order);
    if (!asked.sent) {
      spdlog::error("[{}] Order refused: {}", name, asked.refusal);
      co_return Value(false);
    }
    row.keep();
    // What it would cost now: its value (commission included) and the commission.
    if (asked.value) out["value"] = velkit::pyRound(*asked.value, 2);
    if (asked.commission) out["commission"] = velkit::pyRound(*asked.commission, 2);
    spdlog::info("[{}] Preview: {}", key, out.dump());
    if (!asked.refusal.empty()) out["error"] = "order refused: " + asked.refusal;
    co_return out;
  }
  auto sent = co_await gateway.place(*contract, order);
  if (!sent.sent) {
    spdlog::error("[{}] Order refused: {}", name, sent.refusal);
    co_return Value(false);
  }
  if (!sent.trade) co_return Value{{"error", "order not placed"}, {"reason", sent.refusal}};
  Value out = orderValue(*sent.trade, key, sent.trade->orderStatus.status);
  // The broker's refusal fails the line; its error has been logged as it came.
  if (!sent.refusal.empty()) {
    spdlog::info("[{}] Refused: {}", key, out.dump());
    out["error"] = fmt::format("order {} refused: {}", sent.trade->order.orderId, sent.refusal);
    co_return out;
  }
  row.keep();
  spdlog::info("[{}] Placed: {}", key, out.dump());
  co_return out;
}

}  // namespace quorvane
