/*
 * Resolves a typed underlying into the names that quotes, options and the chain service each use,
 * and finds its live record. `underlyingName` comes first; `liveUnderlying` then qualifies the
 * contract and looks up the quote by the qualified contract's key.
 */
#include "quorvane/cmds/indicators/underlying.hpp"

#include "quorvane/core/contracts.hpp"
#include "quorvane/core/instruments.hpp"
#include "quorvane/core/quote_view.hpp"
#include "velkit/errors.hpp"
#include "velkit/words.hpp"

namespace quorvane::indicators {

namespace {

constexpr std::string_view kIndexPrefix = "I:";

}  // namespace

UnderlyingName underlyingName(const std::string& typed) {
  UnderlyingName n;
  n.symbol = velkit::upper(typed);
  std::string root = n.symbol.rfind(kIndexPrefix, 0) == 0 ? n.symbol.substr(kIndexPrefix.size()) : n.symbol;
  // Either the prefix was typed, or the root has a separate weekly class, which marks a bare index
  // root. So "spx" and "i:spx" both give instrument I:SPX and root SPX.
  bool index = root != n.symbol || weeklyClassOf(root) != root;
  n.instrument = index ? std::string(kIndexPrefix) + root : n.symbol;
  auto contract = contractForName(n.instrument);
  n.quoteKey = contract ? lookupKey(*contract) : n.symbol;
  n.optionRoot = root;
  n.serviceSymbol = !root.empty() && root[0] == '/' ? root.substr(1) : root;
  return n;
}

boost::asio::awaitable<std::optional<std::shared_ptr<QuoteRecord>>> liveUnderlying(AppCore& state,
                                                                                 const UnderlyingName& name) {
  const std::string& symbol = name.instrument;
  auto contract = contractForName(symbol);
  if (!contract) co_return std::nullopt;
  std::vector<Contract> one{*contract};
  auto qualified = co_await state.contracts().qualify(std::move(one));
  // One contract went in, so one entry must come back; an empty entry means it could not be
  // qualified.
  if (qualified.size() != 1)
    throw velkit::ValueError("qualifying " + symbol + " answered " + std::to_string(qualified.size()) + " contracts");
  if (!qualified[0]) co_return std::nullopt;
  std::shared_ptr<QuoteRecord> rec = liveRecord(state, state.contracts().lookupKey(*qualified[0]));
  co_return rec;
}

Value noLivePriceAnswer(const std::string& symbol) {
  return Value{{"error", "No live price for " + symbol + ". Add with 'add " + symbol + "' first."}};
}

std::shared_ptr<QuoteRecord> liveRecord(AppCore& state, const std::string& key) {
  auto* rec = state.quotes().quoteState.find(key);
  // Copies the shared pointer, so the caller's record outlives its removal from the view.
  return rec ? *rec : nullptr;
}

}  // namespace quorvane::indicators
