#pragma once
// The underlying of an option indicator: its contract qualified and its live quote record.
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>

#include "quorvane/core/app_core.hpp"
#include "quorvane/core/quote_record.hpp"

namespace quorvane::indicators {

// Nothing when no contract can be made or qualified for `symbol`; else its live record, null
// when it is not in the live quote view. Throws velkit::ValueError when the qualification does
// not answer exactly one entry.
boost::asio::awaitable<std::optional<std::shared_ptr<QuoteRecord>>> liveUnderlying(AppCore& state,
                                                                                 const std::string& symbol);

// The live record under a quote key; null when the key is not live.
std::shared_ptr<QuoteRecord> liveRecord(AppCore& state, const std::string& key);

}  // namespace quorvane::indicators
