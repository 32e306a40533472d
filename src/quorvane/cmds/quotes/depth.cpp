/*
 * Takes repeated snapshots of an order book and shows each one grouped by price. The run resolves
 * the symbol to a contract, opens a depth subscription, waits until the live book has rows and
 * then reads it once per iteration. becomeDepth turns each side of the book into a SideTable,
 * which feeds both the printed frame and the returned records. The subscription object has to
 * outlive all reading of the book, since its destructor cancels the request on every way out.
 */
#include "quorvane/cmds/quotes/depth.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include "quorvane/cmds/base.hpp"
#include "quorvane/core/contracts.hpp"
#include "quorvane/core/quote_view.hpp"
#include "velkit/async.hpp"
#include "velkit/errors.hpp"
#include "velkit/pyfmt/pyfmt.hpp"
#include "velkit/table/frame.hpp"

namespace quorvane {

// One object for the whole process, handed out by mutable reference, so a changed pause stays in
// force for later runs until it is set back.
DepthPauses& depthPauses() {
  static DepthPauses p;
  return p;
}

namespace {

// One side of the book grouped by price, best price first, then the "sum" row.
struct SideTable {
  // Price and size are already formatted text. xchanges counts the book rows merged into this
  // price, so it equals the length of makers, which keeps book order and repeated names.
  struct Row {
    std::string price, size;
    std::int64_t xchanges = 0;
    std::vector<std::string> makers;
  };
  std::vector<Row> rows;
  std::string sum;
  // Stays true for a side without levels; the renderers then give a single row of size 0 and no
  // "sum" row.
  bool empty = true;
};

// Sizes with "," between thousands: whole-number sides as integers, others as reals rounded
// to 8 decimals.
std::string sizeText(double size, bool whole) {
  // The cast loses no fraction because `whole` is true only if every size on the side is whole.
  // The flag covers the side, not the row: 1500 shows as "1,500", but as "1,500.0" when another
  // level holds 0.5.
  if (whole) return velkit::pyFormat(static_cast<std::int64_t>(size), ",");
  // Rounding removes the noise of adding binary fractions, so 0.1 + 0.2 shows as 0.3.
  return velkit::pyFormat(velkit::pyRound(size, 8), ",");
}

SideTable becomeDepth(const std::vector<DepthRow>& side, bool sortHighToLowPrice, int decimals) {
  SideTable t;
  if (side.empty()) return t;
  t.empty = false;
  struct Group {
    double size = 0;
    std::vector<std::string> makers;
  };
  // The map keeps prices in ascending order, which the two walks below rely on. Only levels with
  // exactly the same price are merged.
  std::map<double, Group> groups;
  bool whole = true;
  double total = 0;
  for (const auto& level : side) {
    auto& g = groups[level.price];
    g.size += level.size;
    g.makers.push_back(level.marketMaker);
    whole = whole && std::trunc(level.size) == level.size;
    total += level.size;
  }
  // A negative decimal count is raised to 0 to keep the format valid. With 2 decimals, 1234.5
  // becomes "1,234.50".
  std::string priceSpec = fmt::format(",.{}f", std::max(0, decimals));
  auto add = [&](const std::pair<const double, Group>& g) {
    t.rows.push_back({velkit::pyFormat(g.first, priceSpec), sizeText(g.second.size, whole),
                      static_cast<std::int64_t>(g.second.makers.size()), g.second.makers});
  };
  // True walks the map upward and puts the lowest price first, which run uses for asks; false
  // walks it from the end and puts the highest price first, used for bids. Either way row 0 is the
  // best price.
  if (sortHighToLowPrice) std::for_each(groups.begin(), groups.end(), add);
  else std::for_each(groups.rbegin(), groups.rend(), add);
  t.sum = sizeText(total, whole);
  return t;
}

// The side as a list of row maps, the "sum" row last.
Value sideRecords(const SideTable& t) {
  Value out = Value::array();
  if (t.empty) {
    // Here the size is the number 0 and there is no price key, whereas the rows of a filled side
    // carry sizes as text.
    out.push_back(Value{{"size", 0}});
    return out;
  }
  for (const auto& r : t.rows)
    out.push_back(Value{{"price", r.price}, {"size", r.size}, {"xchanges", r.xchanges}, {"marketMaker", r.makers}});
  // The null price is what tells the total apart from a price level.
  out.push_back(Value{{"price", nullptr}, {"size", t.sum}, {"xchanges", nullptr}, {"marketMaker", nullptr}});
  return out;
}

// The side's cells by row label (0, 1, ... then "sum"), columns prefixed by the heading.
using LabelledRows = std::vector<std::pair<velkit::Cell, velkit::Record>>;
LabelledRows sideRows(const SideTable& t, const std::string& heading) {
  LabelledRows out;
  if (t.empty) {
    // Label 0 lines this row up with the best price of the other side.
    out.push_back({std::int64_t{0}, {{heading + " size", std::int64_t{0}}}});
    return out;
  }
  for (std::size_t i = 0; i < t.rows.size(); ++i) {
    const auto& r = t.rows[i];
    out.push_back({static_cast<std::int64_t>(i),
                   {{heading + " price", r.price},
                    {heading + " size", r.size},
                    {heading + " xchanges", r.xchanges},
                    {heading + " marketMaker", velkit::pyStr(Value(r.makers))}}});
  }
  // The text label puts both totals in one row even when the sides have different numbers of
  // levels.
  out.push_back({std::string("sum"), {{heading + " size", t.sum}}});
  return out;
}

// Has to name the same columns that sideRows fills for the same table, including the single size
// column of an empty side.
std::vector<std::string> sideColumns(const SideTable& t, const std::string& heading) {
  if (t.empty) return {heading + " size"};
  return {heading + " price", heading + " size", heading + " xchanges", heading + " marketMaker"};
}

// Both sides side by side, joined on row labels (the bid side's first); missing cells are -1.
velkit::Table joined(const SideTable& bids, const SideTable& asks) {
  auto columns = sideColumns(bids, "Bids");
  for (auto& c : sideColumns(asks, "Asks")) columns.push_back(c);
  velkit::Table table(columns);
  auto bidRows = sideRows(bids, "Bids");
  auto askRows = sideRows(asks, "Asks");
  for (const auto& [label, cells] : bidRows)
    for (const auto& [col, cell] : cells) table.setLoc(label, col, cell);
  for (const auto& [label, cells] : askRows)
    for (const auto& [col, cell] : cells) table.setLoc(label, col, cell);
  // With no bids and two ask levels, "Bids size" reads 0 in row 0 and -1 in row 1 and the sum row:
  // 0 is the empty side's own cell, -1 a cell that nothing filled.
  for (const auto& col : columns)
    table.apply(col, [](const velkit::Cell& c) { return velkit::isMissing(c) ? velkit::Cell(std::int64_t{-1}) : c; });
  return table;
}

// Ends a depth subscription when the run leaves, however it leaves.
class DepthSubscription {
 public:
  // Keeps its own copy of the contract because the cancel has to name the same one. If the request
  // throws, the object was never completed, so the destructor does not run and nothing is
  // cancelled.
  DepthSubscription(BrokerLink* ib, Contract c) : ib_(ib), contract_(std::move(c)) {
    book_ = ib_->reqMktDepth(contract_, 55, true);
  }
  ~DepthSubscription() {
    // An exception leaving a destructor would end the program, so a failed cancel is only logged.
    try {
      ib_->cancelMktDepth(contract_, true);
    } catch (const std::exception& e) {
      spdlog::error("[{}] Could not cancel market depth: {}", contract_.localSymbol, e.what());
    }
  }
  // A copy would cancel the same subscription a second time.
  DepthSubscription(const DepthSubscription&) = delete;
  DepthSubscription& operator=(const DepthSubscription&) = delete;
  const std::shared_ptr<DepthBook>& book() const { return book_; }

 private:
  BrokerLink* ib_;
  Contract contract_;
  std::shared_ptr<DepthBook> book_;
};

// One filled side is enough for the book to count as populated.
bool bookEmpty(const DepthBook& b) { return b.bids.empty() && b.asks.empty(); }

}  // namespace

struct IOpDepth : IOp {
  static constexpr const char* doc = R"(Display market depth (order book) for a symbol.

    Usage:
      depth <symbol> [count]

    Examples:
      depth AAPL
      depth AAPL 5)";

  std::string sym;
  int count = 3;
  // The live depth book of the subscribed contract, by contract key.
  std::map<std::string, std::shared_ptr<DepthBook>> depthState;

  std::vector<DArg> argmap() override {
    return {velkit::arg("sym", sym),
            velkit::arg(
                "*count", count,
                [](const std::vector<std::string>& ws) { return ws.empty() ? 3 : velkit::toWhole<int>(ws[0], 1, 299); },
                velkit::ArgOpts<int>{.desc = "depth checking iterations should be more than zero and less than a lot"})};
  }

  asio::awaitable<Value> run() override {
    std::optional<Contract> contract;
    std::string found, details;
    try {
      std::tie(found, contract) = co_await state->quotes().positionalQuoteRepopulate(sym);
    } catch (const std::exception& e) {
      // Cancellation has to pass through; any other exception becomes the details text of the
      // reply below. If the lookup returns nothing without throwing, details stays empty.
      velkit::rethrowIfCancelled(std::current_exception());
      details = e.what();
    }
    if (found.empty() || !contract) {
      spdlog::error("No contract found for: {} ({})", sym, details);
      co_return Value{{"error", "No contract found for: " + sym}, {"details", details}};
    }
    sym = found;
    // Drops a book left by a run that returned before the erase at the end, as the warm-up failure
    // does.
    depthState.clear();
    // Spreads are turned away before a subscription is opened.
    if (contract->isBag()) {
      spdlog::error("Market depth does not support spreads!");
      co_return Value{{"error", "Market depth does not support spreads"}};
    }
    const Contract& c = *contract;
    std::string key = toValue(c).dump();
    DepthSubscription subscription(ib, c);
    depthState[key] = subscription.book();
    // The book changes while this coroutine sleeps, so each pass reads live data. The subscription
    // shares ownership, which keeps this reference valid even after the map entry is erased.
    const DepthBook& book = *depthState[key];

    const auto& pauses = depthPauses();
    // Gives up on the 21st failed check. With the default pauses that is 21 short waits of 1 ms
    // and 20 of 150 ms, about 3 seconds in all.
    for (int checks = 0; bookEmpty(book);) {
      ++checks;
      co_await velkit::sleepFor(pauses.recheck);
      if (!bookEmpty(book)) break;
      spdlog::warn("[{}] Depth not populated. Failing warm-up check {}", c.localSymbol, checks);
      if (checks > 20) {
        spdlog::error("Depth not populated in expected time?");
        co_return Value{{"error", "Depth not populated in expected time"}};
      }
      co_await velkit::sleepFor(pauses.warmup);
    }

    int decimals = state->contracts().decimals(c);
    Value entries = Value::array();
    for (int i = 0; i < count; ++i) {
      // An empty book uses up an iteration without adding an entry. If the second of three is
      // empty, the result has count 2 and iterations 1 and 3.
      if (bookEmpty(book)) {
        spdlog::error("{} :: {} of {} :: Result Empty...", c.symbol, i + 1, count);
        co_await velkit::sleepFor(pauses.snapshot);
        continue;
      }
      auto bids = becomeDepth(book.bids, false, decimals);
      auto asks = becomeDepth(book.asks, true, decimals);
      entries.push_back(Value{{"iteration", i + 1},
                              {"total", count},
                              {"symbol", c.symbol},
                              {"localSymbol", c.localSymbol},
                              {"bids", sideRecords(bids)},
                              {"asks", sideRecords(asks)}});
      velkit::printFrame(joined(bids, asks),
                         fmt::format("{} :: {} of {} :: {} Grouped by Price", c.symbol, i + 1, count, c.localSymbol));
      // No pause after the last snapshot. An exception out of this sleep ends the loop but still
      // returns the snapshots already taken.
      if (i < count - 1) {
        try {
          co_await velkit::sleepFor(pauses.snapshot);
        } catch (const std::exception&) {
          spdlog::warn("Stopped during sleep!");
          break;
        }
      }
    }
    depthState.erase(key);
    co_return Value{{"depth", entries}, {"count", entries.size()}};
  }
};

}  // namespace quorvane

QUORVANE_COMMAND(quotes, depth, IOpDepth, "depth")
