/*
 * Answers contract and market-data requests from a seeded market and moves that market on tick by
 * tick. Lookups go through resolve() or refreshUniverse(), so they see the listings of the present
 * day, and quotes are then read from market_. Subscriptions hand out shared Ticker and DepthBook
 * objects, kept in maps by contractKey() and refilled in place. step() refreshes the universe,
 * walks the market and evaluates orders tick by tick, then updates the views once; start() repeats
 * it on a timer.
 */
#include "quorvane/sim/broker.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "quorvane/sim/market.hpp"
#include "quorvane/sim/pricing.hpp"
#include "quorvane/sim/products.hpp"
#include "quorvane/sim/settlement.hpp"
#include "quorvane/sim/universe.hpp"
#include "velkit/clock.hpp"
#include "velkit/errors.hpp"

namespace quorvane {

namespace asio = boost::asio;
using K = ContractKind;

namespace {

// Key of the subscription maps. Legs count in the order given: BUY 1 of 11 and SELL 1 of 12 make
// "BAG:11x1BUY:12x1SELL", and the reverse order makes another key. The leading "?" keeps a
// contract without conId apart from the numeric keys.
std::string contractKey(const Contract& c) {
  if (c.isBag() || c.secType == "BAG") {
    std::string k = "BAG";
    for (const auto& l : c.comboLegs) k += fmt::format(":{}x{}{}", l.conId, l.ratio, l.action);
    return k;
  }
  if (c.conId) return std::to_string(c.conId);
  return fmt::format("?{}|{}|{}|{}|{}|{}", c.secType, c.symbol, c.lastTradeDateOrContractMonth, c.strike, c.right,
                     c.localSymbol);
}

// updateDepth picks from both lists modulo 8, so each must keep eight entries.
const char* const kStockVenues[] = {"NASDAQ", "ARCA", "BATS", "EDGX", "IEX", "NYSE", "MEMX", "BYX"};
const char* const kOptionVenues[] = {"CBOE", "ISE", "PHLX", "AMEX", "BOX", "MIAX", "C2", "PEARL"};

}  // namespace

SimBroker::SimBroker(asio::any_io_executor ex, BrokerCalendar calendar, std::uint64_t seed, Options opts)
    : ex_(std::move(ex)),
      calendar_(std::move(calendar)),
      seed_(seed),
      opts_(std::move(opts)),
      alive_(std::make_shared<bool>(true)) {
  if (!calendar_.complete()) throw std::invalid_argument("the simulated broker needs a complete calendar");
  // The market comes before the first refreshUniverse(), which reads the underlyings' levels from
  // it to centre the strikes; the starting positions below need the universe in turn.
  market_ = std::make_unique<sim::Market>(calendar_, seed, now());
  refreshUniverse();
  cash_ = opts_.startingCash;
  // Seeded, so a seed gives the same ids again; the first lies between 1,000,000,000 and
  // 1,899,999,999.
  nextPermId_ = 1'000'000'000 + static_cast<long long>(sim::mix(seed) % 900'000'000ULL);
  for (const auto& p : opts_.positions) {
    auto c = resolve(p.contract);
    if (!c || c->isBag()) throw velkit::ValueError("unknown starting position: " + toValue(p.contract).dump());
    auto q = quoteOf(*c, sim::QuoteScope::Day);
    double mult = c->multiplierValue();
    double close = q ? q->close.value_or(q->mark) : 0.0;
    Holding& h = holdings_[c->conId];
    openHolding(h, *c);
    if (h.settlement) nextSettlement_ = std::min(nextSettlement_, h.settlement->at);
    h.position = p.position;
    h.averageCost = p.averageCost != 0 ? p.averageCost : close * mult;
    // The day starts from the previous close, whatever average cost was given: 10 contracts
    // closing at 2.50 with multiplier 100 have a day cost of 2,500, even if they were bought at
    // 1.00.
    h.dayCost = p.position * close * mult;
    h.costDay = calendar_.dateOf(calendar_.heldAt(now()));
  }
}

// The timer's handler shares this flag. One already queued when the timer is cancelled can still
// run afterwards, and must learn from the flag that the broker is gone before it reads a member.
SimBroker::~SimBroker() {
  *alive_ = false;
  stop();
}

TimePoint SimBroker::now() const { return velkit::clock().now(); }

// The universe is listed anew each day and once more after the day's expirations are over.
// Its strikes centre on each underlying's level at the last close before the day.
void SimBroker::refreshUniverse() {
  TimePoint at = now();
  auto today = calendar_.dateOf(at);
  if (universe_ && today == universe_->today() &&
      sim::Universe::firstLiveDay(calendar_, at) == universe_->firstLiveDay()) {
    // Expirations are checked even when the listing stands, since a holding may reach its
    // settlement between two rebuilds.
    settleExpired();
    return;
  }
  // Taken from the day's first moment rather than from now, so a universe built late in the day
  // centres its strikes on the same close as one built early.
  TimePoint close = calendar_.lastClose(calendar_.momentAt(today, std::chrono::seconds(0)));
  universe_ = std::make_unique<sim::Universe>(calendar_, at,
                                              [&](const sim::Product& s) { return market_->levelAt(s, close); });
  settleExpired();
}

// Also leaves universe_ built and current, which quoteOf and updateDepth rely on when they
// dereference it right after.
std::optional<Contract> SimBroker::resolve(const Contract& c) {
  refreshUniverse();
  if (c.conId && !c.isBag()) return universe_->byConId(c.conId);
  return universe_->qualify(c);
}

std::optional<sim::Quote> SimBroker::quoteOf(const Contract& c, sim::QuoteScope scope) {
  auto r = resolve(c);
  if (!r) return std::nullopt;
  return market_->quote(*universe_, *r, now(), scope);
}

// Connection.

asio::awaitable<void> SimBroker::connect(int clientId) {
  connected_ = true;
  clientId_ = clientId;
  if (opts_.seedOrders && !seeded_) seedRestingOrders();
  // Set even when no orders are wanted, so a reconnect never seeds them.
  seeded_ = true;
  co_return;
}

// Only the flag drops: step() does not look at it, so a running timer goes on moving the market
// and evaluating orders.
void SimBroker::disconnect() { connected_ = false; }

// Contracts.

asio::awaitable<std::vector<std::optional<Contract>>> SimBroker::qualifyContractsAsync(
    std::vector<Contract> contracts) {
  co_await requestBegins();
  // Refreshed after the wait, as the day may turn while the request is suspended.
  refreshUniverse();
  std::vector<std::optional<Contract>> out;
  out.reserve(contracts.size());
  for (const auto& c : contracts) out.push_back(universe_->qualify(c));
  co_return out;
}

asio::awaitable<std::vector<ContractDetails>> SimBroker::reqContractDetailsAsync(Contract c) {
  co_await requestBegins();
  refreshUniverse();
  auto matches = universe_->match(c);
  std::vector<ContractDetails> out;
  out.reserve(matches.size());
  for (auto& m : matches) out.push_back(universe_->details(std::move(m)));
  co_return out;
}

asio::awaitable<std::vector<PriceIncrement>> SimBroker::reqMarketRuleAsync(int marketRuleId) {
  co_await requestBegins();
  auto rule = sim::marketRule(marketRuleId);
  if (rule.empty()) throw velkit::ValueError(fmt::format("unknown market rule id {}", marketRuleId));
  co_return rule;
}

std::optional<double> SimBroker::referencePrice(const Contract& c) {
  auto r = resolve(c);
  if (!r) return std::nullopt;
  return market_->mark(*universe_, *r, now());
}

// Market data.

std::shared_ptr<Ticker> SimBroker::reqMktData(const Contract& c) {
  requireConnected();
  auto r = resolve(c);
  // Keyed by the resolved contract, so different descriptions of one contract share a ticker. An
  // unresolved one still gets a ticker, under its own terms, with no quote filled in.
  std::string key = contractKey(r ? *r : c);
  auto& slot = tickers_[key];
  if (!slot) {
    slot = std::make_shared<Ticker>();
    slot->contract = r ? *r : c;
    if (r && r->isOptionKind()) market_->follow(r->conId);
    updateTicker(*slot);
  }
  return slot;
}

// Cancelling needs no connection: a dropped connection has ended the subscription already.
void SimBroker::cancelMktData(const Contract& c) {
  auto r = resolve(c);
  // Forgets only if a subscription was really erased, to match the single follow() made when the
  // ticker was created.
  if (tickers_.erase(contractKey(r ? *r : c)) && r && r->isOptionKind()) market_->forget(r->conId);
}

asio::awaitable<std::optional<Ticker>> SimBroker::reqSnapshotAsync(Contract c) {
  co_await requestBegins();
  auto r = resolve(c);
  if (!r) co_return std::nullopt;
  Ticker t;
  t.contract = *r;
  updateTicker(t);
  co_return t;
}

void SimBroker::updateTicker(Ticker& t) {
  auto q = quoteOf(t.contract, sim::QuoteScope::Day);
  // Without a quote the ticker keeps its former values and time.
  if (!q) return;
  t.bid = q->bid;
  t.ask = q->ask;
  t.last = q->last;
  t.close = q->close;
  t.open = q->open;
  // The day's range so far, which rolls with the session.
  t.high = q->high;
  t.low = q->low;
  t.vwap = q->vwap;
  t.volume = q->volume;
  if (q->bid) {
    t.bidSize = q->bidSize;
    t.askSize = q->askSize;
    t.lastSize = q->lastSize;
  }
  t.modelGreeks = q->greeks;
  t.impliedVolatility = q->impliedVolatility;
  t.time = now();
}

std::shared_ptr<DepthBook> SimBroker::reqMktDepth(const Contract& c, int numRows, bool) {
  requireConnected();
  auto r = resolve(c);
  auto& sub = depth_[contractKey(r ? *r : c)];
  if (!sub.book) {
    sub.book = std::make_shared<DepthBook>();
    sub.book->contract = r ? *r : c;
  }
  // A repeated request keeps the same book and only changes its depth, at least one row.
  sub.rows = std::max(1, numRows);
  updateDepth(*sub.book, sub.rows);
  return sub.book;
}

void SimBroker::cancelMktDepth(const Contract& c, bool) {
  auto r = resolve(c);
  depth_.erase(contractKey(r ? *r : c));
}

void SimBroker::updateDepth(DepthBook& book, int rows) {
  book.bids.clear();
  book.asks.clear();
  auto r = resolve(book.contract);
  auto q = r ? market_->quote(*universe_, *r, now(), sim::QuoteScope::Touch) : std::nullopt;
  // The sides are already cleared, so a bag or a one-sided quote shows an empty book. A quote
  // exists only for a resolved contract, hence r is read last.
  if (!q || !q->bid || !q->ask || r->isBag()) return;
  bool fut = r->kind == K::Future || r->kind == K::FuturesOption;
  bool opt = r->isOptionKind();
  double lot = r->kind == K::Stock ? 100 : 1;
  // The book's sizes follow the moment, a second at a time, like the quote's.
  auto second = std::chrono::floor<std::chrono::seconds>(calendar_.heldAt(now())).time_since_epoch().count();
  std::uint64_t base = sim::mix(sim::mix(seed_, static_cast<std::uint64_t>(r->conId)), static_cast<std::uint64_t>(second));
  // Lists prices outward from the touch, dir being -1 for bids and +1 for asks. The salts 0x100
  // and 0x200 lie further apart than the ten levels, so no two levels of the book share a salt.
  auto fillSide = [&](std::vector<DepthRow>& side, double top, double dir, std::uint64_t salt) {
    for (int level = 0; static_cast<int>(side.size()) < rows && level < 10; ++level) {
      double price = sim::roundTick(top + dir * level * q->tick, q->tick);
      // A low bid ends the side early: from 0.02 with a tick of 0.01 the levels are 0.02, 0.01 and
      // 0.00.
      if (price < 0) break;
      std::uint64_t k = sim::mix(base, salt + static_cast<std::uint64_t>(level));
      int venues = fut ? 1 : 1 + static_cast<int>(k % 3);
      for (int v = 0; v < venues && static_cast<int>(side.size()) < rows; ++v) {
        std::uint64_t kv = sim::mix(k, static_cast<std::uint64_t>(v));
        DepthRow row;
        row.price = price;
        row.size = lot * (1 + std::floor(20 * sim::uniform01(kv)));
        // Steps of 3 modulo 8 cannot meet within three venues: starting at 5 they give 5, 0 and 3.
        std::size_t venue = ((k >> 8) + 3 * static_cast<std::uint64_t>(v)) % 8;  // distinct venues per price
        row.marketMaker = fut ? r->exchange : opt ? kOptionVenues[venue] : kStockVenues[venue];
        side.push_back(row);
      }
    }
  };
  fillSide(book.bids, *q->bid, -1, 0x100);
  fillSide(book.asks, *q->ask, +1, 0x200);
}

// Simulation clock.

void SimBroker::refreshMarketViews() {
  for (auto& [key, t] : tickers_) {
    updateTicker(*t);
    onTickerUpdate.notify(*t);
  }
  for (auto& [key, sub] : depth_) updateDepth(*sub.book, sub.rows);
  refreshPnl();
}

// Outside the session the market holds still; resting orders still see the time pass.
void SimBroker::step(int n) {
  refreshUniverse();
  TimePoint at = now();
  // With the market still, further passes would meet the same prices, so one is enough; n = 0
  // stays 0 and refreshes the views alone.
  if (!calendar_.isOpen(at)) n = std::min(n, 1);
  for (int i = 0; i < n; ++i) {
    if (calendar_.isOpen(at)) market_->step(at);
    // Evaluated after every tick, not once at the end, so a price touched midway through a step of
    // several ticks can still fill an order.
    evaluateOpenOrders();
  }
  refreshMarketViews();
}

void SimBroker::start() {
  if (timer_) return;
  timer_ = std::make_shared<asio::steady_timer>(ex_);
  scheduleTick();
}

void SimBroker::stop() {
  if (!timer_) return;
  timer_->cancel();
  timer_.reset();
}

void SimBroker::scheduleTick() {
  auto timer = timer_;
  timer->expires_after(opts_.tickInterval);
  timer->async_wait([this, timer, alive = alive_](const boost::system::error_code& ec) {
    // The order matters: alive is the handler's own copy and is tested before timer_, a member. A
    // differing timer_ means stop() was called since, perhaps followed by a new start().
    if (ec || !*alive || timer_ != timer) return;
    step(1);
    // step() may itself lead to stop() or a restart; waiting again only on the same timer keeps a
    // single chain of ticks.
    if (timer_ == timer) scheduleTick();
  });
}

}  // namespace quorvane
