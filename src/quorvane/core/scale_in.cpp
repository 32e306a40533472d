// The scale-in operation: a ladder of limit orders placed at once and followed until done.
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>

#include "quorvane/core/scale_in.hpp"

#include "quorvane/core/contracts.hpp"
#include "quorvane/core/order_services.hpp"
#include "quorvane/core/session_values.hpp"
#include "quorvane/core/trades.hpp"
#include "velkit/async.hpp"
#include "velkit/errors.hpp"
#include "velkit/numeric/numeric.hpp"
#include "velkit/pyfmt/pyfmt.hpp"

namespace quorvane {

namespace asio = boost::asio;

// Whole units are dealt out evenly, the first rungs taking one more each when there is a
// remainder, and the last rung also takes the fraction. A total of 10.5 over 4 rungs gives base 2
// and extra 2, so 3, 3, 2 and 2.5.
std::vector<ScaleRung> scaleInLadder(double total, int rungs, double start, bool buy, double tickLow,
                                     double tickHigh, double increment) {
  double whole = std::floor(total);
  double fraction = total - whole;
  // Caps the count at the whole units so that no rung comes out empty: 3 units over 5 rungs make 3
  // orders. The inner max leaves one rung for a total below 1 and keeps clamp's upper bound from
  // falling under its lower one, which would be undefined.
  int n = static_cast<int>(std::clamp(static_cast<double>(rungs), 1.0, std::max(1.0, whole)));
  double base = std::floor(whole / n);
  double extra = whole - base * n;
  std::vector<ScaleRung> out;
  double offset = 0;
  for (int i = 0; i < n; ++i) {
    if (i > 0) {
      int gap = i - 1;  // the gap before rung i widens from tickLow to tickHigh
      // With 4 rungs, tickLow 0.1 and tickHigh 0.3, the gaps are 0.1, 0.2 and 0.3, so a buy from
      // 100 is priced 100, 99.9, 99.7 and 99.4. Two rungs have a single gap, tickLow, since n - 2
      // would divide by zero.
      offset += n > 2 ? tickLow + (tickHigh - tickLow) * gap / (n - 2) : tickLow;
    }
    ScaleRung r;
    r.quantity = base + (i < extra ? 1 : 0) + (i == n - 1 ? fraction : 0);
    r.price = velkit::roundnear(increment, buy ? start - offset : start + offset);
    out.push_back(r);
  }
  return out;
}

Order scaleInOrder(bool buy, const ScaleRung& rung, int clientId) {
  Order o;
  o.action = buy ? "BUY" : "SELL";
  o.totalQuantity = rung.quantity;
  o.orderType = "LMT";
  o.lmtPrice = rung.price;
  o.tif = "DAY";
  o.orderRef = "scale-in";
  o.clientId = clientId;
  return o;
}

asio::awaitable<std::optional<std::vector<ScaleRung>>> scaleInPlan(OrderServices& orders, Contract contract,
                                                                   OrderRequest request, double tickLow,
                                                                   double tickHigh) {
  if (!request.qty || *request.qty == 0 || !std::isfinite(*request.qty))
    throw velkit::ValueError("A scale-in needs a quantity");
  Value rungs = request.get("rungs", Value(4));
  if (!rungs.is_number_integer() || rungs.get<long long>() < 1 || rungs.get<long long>() > 100)
    throw velkit::ValueError("rungs must be a whole number from 1 to 100");
  if (!(tickLow > 0) || !(tickHigh > 0) || !std::isfinite(tickLow) || !std::isfinite(tickHigh))
    throw velkit::ValueError("tick sizes must be positive numbers");
  bool buy = request.isBuy();
  std::optional<double> start = request.limit;
  if (!start) {
    const std::string& a = request.algo;
    bool marketable = a == "MKT" || a == "AF" || a == "AS" || a == "PRTMKT";
    start = orders.entryPriceForContract(contract, buy, marketable);
  }
  if (!start) co_return std::nullopt;
  // The start is checked as typed before the ladder is laid from it.
  Order first;
  first.action = buy ? "BUY" : "SELL";
  first.totalQuantity = std::fabs(*request.qty);
  first.lmtPrice = start;
  if (auto why = co_await orders.orderRefusal(contract, first); !why.empty())
    throw velkit::ValueError("Scale-In refused: " + why);
  double increment = std::pow(10.0, -orders.contracts().decimals(contract));
  auto ladder = scaleInLadder(std::fabs(*request.qty), static_cast<int>(rungs.get<long long>()), *start, buy, tickLow,
                              tickHigh, increment);
  // The ladder was rounded only to the contract's decimals; this brings each price onto its tick
  // before the checks, so the prices checked are the ones returned.
  for (auto& rung : ladder) rung.price = orders.tickPrice(contract, rung.price, buy);
  // Every rung as it will be placed, and the whole ladder's value: one refused rung refuses the
  // ladder.
  double value = 0;
  for (std::size_t i = 0; i < ladder.size(); ++i) {
    auto checked = co_await orders.check(contract, scaleInOrder(buy, ladder[i], orders.clientId()));
    if (!checked.refusal.empty())
      throw velkit::ValueError(
          fmt::format("Scale-In refused: order {} of {}: {}", i + 1, ladder.size(), checked.refusal));
    if (checked.cost) value += checked.cost->value;
  }
  // Rungs can pass one by one while their sum is too large: four worth 3,000 each come to 12,000
  // and fail a ceiling of 10,000. A rung whose check gives no cost adds nothing to the sum.
  const auto maxValue = SessionValues::positiveNumber(orders.session_.variable("maxordervalue"));
  if (maxValue && value > *maxValue)
    throw velkit::ValueError(fmt::format("Scale-In refused: the ladder's value {} is beyond maxordervalue ({})",
                                         velkit::pyFormat(value, ",.2f"), velkit::pyFormat(*maxValue, ",.2f")));
  co_return ladder;
}

namespace {

// The contract and ladder are taken by value so that they live in the coroutine's frame across its
// waits; `orders` is a bare pointer and must outlive the operation.
asio::awaitable<void> runScaleIn(OrderServices* orders, Contract contract, bool buy, std::vector<ScaleRung> ladder) {
  std::string name = orders->contracts().nameForContract(contract);
  const std::string action = buy ? "BUY" : "SELL";
  std::vector<std::shared_ptr<Trade>> rungs;
  // Also true for an empty list, so the wait below ends at once when no rung gave a trade.
  auto allDone = [&] {
    return std::all_of(rungs.begin(), rungs.end(), [](const auto& t) { return t->isDone(); });
  };
  double total = 0;
  for (const auto& rung : ladder) total += rung.quantity;
  try {
    for (std::size_t i = 0; i < ladder.size(); ++i) {
      const Order o = scaleInOrder(buy, ladder[i], orders->clientId());
      auto sent = co_await orders->place(contract, o);
      spdlog::info("[{}] Scale-In order {} of {}: {} {} @ {} (order {})", name, i + 1, ladder.size(), action,
                   quantityText(o.totalQuantity), velkit::pyRepr(*o.lmtPrice),
                   sent.trade ? sent.trade->order.orderId : 0);
      // A refusal is only logged and the next rung is still sent; it takes an exception to stop
      // the ladder.
      if (!sent.refusal.empty()) spdlog::error("[{}] Scale-In order {} refused: {}", name, i + 1, sent.refusal);
      if (sent.trade) rungs.push_back(sent.trade);
    }
    while (!allDone()) co_await velkit::sleepFor(orders->scaleInPoll);
  } catch (const std::exception&) {
    // A catch block may not co_await, so the open orders are cancelled by plain calls before the
    // exception goes on to the caller.
    int cancelled = 0;
    for (const auto& t : rungs)
      if (!t->isDone()) {
        orders->cancel(t->order);
        ++cancelled;
      }
    spdlog::warn("[{}] Scale-In stopped: cancelled {} open orders", name, cancelled);
    throw;
  }
  double filled = 0;
  for (const auto& t : rungs) filled += t->orderStatus.filled;
  spdlog::info("[{}] Scale-In done: filled {} of {}", name, quantityText(filled), quantityText(total));
}

}  // namespace

// Nothing is placed until the returned function is called. It captures `this` bare, so the
// OrderServices must exist until the operation ends.
std::function<asio::awaitable<void>()> OrderServices::positionActiveLifecycleDoctrine(Contract contract, bool buy,
                                                                                std::vector<ScaleRung> ladder) {
  // The operation runs after this call has returned: everything it needs is copied in.
  return [this, contract = std::move(contract), buy, ladder = std::move(ladder)] {
    // Copies the captures into the coroutine's own parameters, so a running operation doesn't
    // depend on the function object that started it.
    return runScaleIn(this, contract, buy, ladder);
  };
}

}  // namespace quorvane
