#include "quorvane/cmds/indicators/underlying.hpp"

#include "quorvane/core/contracts.hpp"
#include "quorvane/core/instruments.hpp"
#include "quorvane/core/quote_view.hpp"
#include "velkit/errors.hpp"

namespace quorvane::indicators {

boost::asio::awaitable<std::optional<std::shared_ptr<QuoteRecord>>> liveUnderlying(AppCore& state,
                                                                                 const std::string& symbol) {
  auto contract = contractForName(symbol);
  if (!contract) co_return std::nullopt;
  std::vector<Contract> one{*contract};
  auto qualified = co_await state.contracts().qualify(std::move(one));
  if (qualified.size() != 1)
    throw velkit::ValueError("qualifying " + symbol + " answered " + std::to_string(qualified.size()) + " contracts");
  if (!qualified[0]) co_return std::nullopt;
  std::shared_ptr<QuoteRecord> rec = liveRecord(state, state.contracts().lookupKey(*qualified[0]));
  co_return rec;
}

std::shared_ptr<QuoteRecord> liveRecord(AppCore& state, const std::string& key) {
  auto* rec = state.quotes().quoteState.find(key);
  return rec ? *rec : nullptr;
}

}  // namespace quorvane::indicators
