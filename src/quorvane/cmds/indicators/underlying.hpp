#pragma once
// The underlying of an option indicator: its contract qualified and its live quote record.
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>

#include "quorvane/core/app_core.hpp"
#include "quorvane/core/quote_record.hpp"

namespace quorvane::indicators {

// The names of an underlying typed to an indicator. An index root typed bare (SPX) is the index
// (I:SPX), as is I:SPX itself; a future's root keeps its "/".
struct UnderlyingName {
  std::string symbol;         // upper-cased as typed: what the answers name
  std::string instrument;     // the instrument name: I:SPX for SPX
  std::string quoteKey;       // key of its live quote: SPX for I:SPX, /ES for /ES
  std::string optionRoot;     // root of its options' quote keys: SPX, /ES
  std::string serviceSymbol;  // symbol of the option-chain service: SPX, ES
};
UnderlyingName underlyingName(const std::string& typed);

// Nothing when no contract can be made or qualified for the instrument; else its live record,
// null when it is not in the live quote view. Throws velkit::ValueError when the qualification
// does not answer exactly one entry.
boost::asio::awaitable<std::optional<std::shared_ptr<QuoteRecord>>> liveUnderlying(AppCore& state,
                                                                                 const UnderlyingName& name);

// The answer of an indicator that has no live price of its underlying to work from.
Value noLivePriceAnswer(const std::string& symbol);

// The live record under a quote key; null when the key is not live.
std::shared_ptr<QuoteRecord> liveRecord(AppCore& state, const std::string& key);

}  // namespace quorvane::indicators
