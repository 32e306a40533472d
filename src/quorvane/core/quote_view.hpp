#pragma once
// The live quote view: one row per live quote, in display order; row N is ":N".
#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "quorvane/core/instruments.hpp"
#include "quorvane/core/quote_record.hpp"
#include "quorvane/core/store.hpp"
#include "velkit/stop_token.hpp"
#include "velkit/ordered_map.hpp"

namespace quorvane {

class Broker;
class Contracts;

using QuoteRow = std::pair<std::string, std::shared_ptr<QuoteRecord>>;

// The row number of a reference ":N"; nothing for any other text.
std::optional<std::size_t> rowNumber(const std::string& ref);

// The view as the rest of the session sees it; `LiveQuoteView` is the broker's. The rows
// themselves are shared state: `quoteState` maps each quote key to its record. Every change of
// the rows (addQuotes, addQuoteFromContract, addQuotesFromContracts, removeQuote, removeQuotes) and its save of the
// client snapshot are one: the snapshot of the rows as they will be is saved first, and the rows
// change only once the store has kept it. A save the store refuses fails the call with the
// store's reason and leaves the rows as they were, so the view and its saved snapshot never part
// and the next start restores the view as it was left. Once the session's stop is requested
// (refuseChangesAfter) the rows take no change: every mutator throws operation_aborted.
class QuoteView {
 public:
  virtual ~QuoteView() = default;

  velkit::OrderedMap<std::string, std::shared_ptr<QuoteRecord>> quoteState;
  // Told of each row the view adds (its key and record) and drops (its key), after the change.
  std::function<void(const std::string&, const std::shared_ptr<QuoteRecord>&)> onRowAdded;
  std::function<void(const std::string&)> onRowRemoved;

  // The rows in display order as (symbol, record).
  std::vector<QuoteRow> quotesPositional() const;
  // ":N" to (symbol, contract); (nothing, nothing) for a row that does not exist.
  std::pair<std::optional<std::string>, std::optional<Contract>> quoteResolve(const std::string& ref) const;
  bool quoteExists(const std::string& key) const { return quoteState.contains(key); }
  // Exactly bid and ask of a live quote key; nothing when the key is not live.
  std::optional<std::pair<std::optional<double>, std::optional<double>>> currentQuote(const std::string& key) const;
  // Replaces every row reference ":N" that starts a word (at the start of the text or after
  // white space, and not followed by a letter or digit) with the row's symbol; "09:30" stays,
  // ":3," becomes the symbol and ",". References to missing rows and everything else stay as
  // they are, white space included.
  std::string scanStringReplacePositionsWithSymbols(const std::string& text) const;

  // A name or ":N" to (found name, contract or nothing); names not live yet are qualified
  // (no row is made).
  virtual boost::asio::awaitable<std::pair<std::string, std::optional<Contract>>> positionalQuoteRepopulate(
      std::string name) = 0;
  // Names (symbols, spreads, ":N") to one contract or nothing each, aligned, adding a row for
  // each contract found. A name that fails to resolve is logged and answers nothing; a broker
  // that is not connected fails the whole call (NotConnected).
  virtual boost::asio::awaitable<std::vector<std::optional<Contract>>> addQuotes(std::vector<std::string> names) = 0;
  // Adds (or keeps) the row of a contract, subscribing its quote; answers its quote key.
  virtual std::string addQuoteFromContract(const Contract& c) = 0;
  // Adds (or keeps) the rows of contracts as one change, one save for all of them; answers each
  // contract's quote key, aligned.
  virtual std::vector<std::string> addQuotesFromContracts(const std::vector<Contract>& cs) = 0;
  // Drops the row of a quote key and its subscription; false when the key is not live.
  virtual bool removeQuote(const std::string& key) = 0;
  // Drops the rows of the live keys among `keys` as one change; answers the keys dropped.
  virtual std::vector<std::string> removeQuotes(const std::vector<std::string>& keys) = 0;

  // Restores the rows from the client snapshot in the store (its single contracts qualified
  // again in one call, spread legs qualified first). Rows it adds do not save the snapshot, so a
  // restore that fails part-way loses nothing; changes made meanwhile are saved once it has finished.
  virtual boost::asio::awaitable<void> restoreClientSnapshot() = 0;
  // Stores the client snapshot {"contracts": [...]}: the contracts of the rows in view order,
  // the first of each contract id; contracts without an id (spreads) are kept when distinct.
  // Replaces whatever the entry held (and writes nothing when it holds that already); store
  // failures reach the caller.
  virtual void saveClientSnapshot() = 0;
  // The store key of this client's snapshot of the view.
  virtual CacheKey clientSnapshotKey() const = 0;

  // A broker update of a row's ticker: that row's record advances its trend averages and
  // quote flow (QuoteRecord::quoteUpdated). Tickers of no row cost one lookup.
  void quoteUpdated(const Ticker& ticker);

  // From the moment `stop` is requested the rows take no change (see above).
  void refuseChangesAfter(velkit::StopToken stop) { stop_ = stop; }

 protected:
  velkit::StopToken stop_;
  // Rows by their tickers, for quoteUpdated; kept by the rows' owner as rows come and go.
  std::unordered_map<const Ticker*, std::weak_ptr<QuoteRecord>> byTicker_;
};

class LiveQuoteView : public QuoteView {
 public:
  LiveQuoteView(Broker* ib, Contracts& contracts, Cache& cache, int clientId)
      : ib_(ib), contracts_(contracts), cache_(cache), clientId_(clientId) {}

  boost::asio::awaitable<std::pair<std::string, std::optional<Contract>>> positionalQuoteRepopulate(
      std::string name) override;
  boost::asio::awaitable<std::vector<std::optional<Contract>>> addQuotes(std::vector<std::string> names) override;
  std::string addQuoteFromContract(const Contract& c) override;
  std::vector<std::string> addQuotesFromContracts(const std::vector<Contract>& cs) override;
  bool removeQuote(const std::string& key) override;
  std::vector<std::string> removeQuotes(const std::vector<std::string>& keys) override;
  boost::asio::awaitable<void> restoreClientSnapshot() override;
  void saveClientSnapshot() override;
  CacheKey clientSnapshotKey() const override { return {"quotes", "client-" + std::to_string(clientId_)}; }

 private:
  // Adds the row of a contract (its key not live), saving nothing.
  void addRow(const std::string& key, const Contract& c);
  // Saves the snapshot of the rows as they will be (their contracts in view order) before the
  // rows change; while a restore runs, holds the save until it has finished.
  void saveBeforeChange(const std::vector<Contract>& rowsAfter);
  // Stores the snapshot of `rows` unless the store holds it already.
  void saveRows(const std::vector<Contract>& rows);
  std::vector<Contract> rowContracts() const;

  boost::asio::awaitable<std::optional<Contract>> resolveName(const std::string& name);
  boost::asio::awaitable<std::optional<Contract>> resolveSpread(const std::vector<SpreadLeg>& legs);

  Broker* ib_;
  Contracts& contracts_;
  Cache& cache_;
  int clientId_;
  int restoring_ = 0;      // restores under way
  bool saveHeld_ = false;  // a change waits for the restores to finish
};

}  // namespace quorvane
