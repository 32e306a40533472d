/*
 * Keeps the rows of the quote view, their market data subscriptions and their saved copy in step.
 * Names are resolved to contracts first, through row references, spreads or plain names, and then
 * added in one change. Changes to the rows go through saveBeforeChange before any row is touched,
 * so a save that throws leaves the view as it was. Ticker updates reach their row through an index
 * of ticker addresses that holds records weakly. While a restore runs, saves are held back and
 * made once at its end.
 */
#include "quorvane/core/quote_view.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <unordered_set>

#include "quorvane/core/broker.hpp"
#include "quorvane/core/contracts.hpp"
#include "velkit/clock.hpp"
#include "velkit/dispatch.hpp"
#include "velkit/errors.hpp"

namespace quorvane {

namespace asio = boost::asio;

std::optional<std::size_t> rowNumber(const std::string& ref) {
  if (ref.empty() || ref[0] != ':') return std::nullopt;
  // A colon alone or followed by other characters is not a row reference, and the caller then
  // treats the text as a name.
  auto n = velkit::digitsValue(std::string_view(ref).substr(1), std::numeric_limits<std::size_t>::max());
  if (!n) return std::nullopt;
  return static_cast<std::size_t>(*n);
}

// ---------------------------------------------------------------- reading the rows

std::vector<QuoteRow> QuoteView::quotesPositional() const { return {quoteState.begin(), quoteState.end()}; }

std::pair<std::optional<std::string>, std::optional<Contract>> QuoteView::quoteResolve(const std::string& ref) const {
  auto n = rowNumber(ref);
  // Rows count from zero: with three rows ":0" to ":2" resolve and ":3" gives nothing.
  if (!n || *n >= quoteState.size()) return {std::nullopt, std::nullopt};
  auto it = quoteState.nth(*n);
  return {it->first, it->second->contract};
}

std::optional<std::pair<std::optional<double>, std::optional<double>>> QuoteView::currentQuote(
    const std::string& key) const {
  auto* rec = quoteState.find(key);
  if (!rec) return std::nullopt;
  return std::pair{(*rec)->bid(), (*rec)->ask()};
}

std::string QuoteView::scanStringReplacePositionsWithSymbols(const std::string& text) const {
  auto isSpace = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  auto isAlnum = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; };
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    // A reference must start a word and must not run on into letters, digits or an underscore. In
    // "buy :1 x:1 :1a" only the first ":1" can be replaced.
    bool wordStart = i == 0 || isSpace(text[i - 1]);
    std::size_t end = i + 1;
    while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
    bool ref = wordStart && text[i] == ':' && end > i + 1 && (end == text.size() || !isAlnum(text[end]));
    if (ref)
      if (auto sym = quoteResolve(text.substr(i, end - i)).first) {
        out += *sym;
        i = end;
        // A reference to a row that does not exist skips this branch and is copied through
        // unchanged.
        continue;
      }
    out += text[i++];
  }
  return out;
}

// ---------------------------------------------------------------- names to rows

asio::awaitable<std::pair<std::string, std::optional<Contract>>> LiveQuoteView::positionalQuoteRepopulate(
    std::string name) {
  using Found = std::pair<std::string, std::optional<Contract>>;
  // A row reference is settled here even when its row is missing: it gives an empty key and no
  // contract, and is not tried as a symbol.
  if (rowNumber(name)) {
    auto [sym, c] = quoteResolve(name);
    co_return Found{sym.value_or(""), c};
  }
  std::string key = velkit::upper(name);
  if (auto* rec = quoteState.find(key)) co_return Found{key, (*rec)->contract};
  auto c = co_await resolveName(name);
  // The key comes from the resolved contract, so it may differ from the typed name. An unresolved
  // name gives back its upper-case form.
  co_return Found{c ? contracts_.lookupKey(*c) : key, c};
}

void QuoteView::quoteUpdated(const Ticker& ticker) {
  auto it = byTicker_.find(&ticker);
  if (it == byTicker_.end()) return;
  auto rec = it->second.lock();
  // The record is gone or has moved to another ticker, so this address must not lead to it any
  // more.
  if (!rec || rec->ticker.get() != &ticker) {
    byTicker_.erase(it);
    return;
  }
  rec->quoteUpdated(ticker.time != TimePoint{} ? ticker.time : velkit::clock().now());
}

asio::awaitable<std::optional<Contract>> LiveQuoteView::resolveSpread(const std::vector<SpreadLeg>& legs) {
  std::vector<Contract> legContracts;
  for (const auto& l : legs) {
    auto c = contractForName(l.name);
    if (!c) co_return std::nullopt;
    legContracts.push_back(*c);
  }
  // All legs are qualified in one call, and the results are matched to the legs by index, which
  // keeps each ratio and action with its own contract.
  auto q = co_await contracts_.qualify(legContracts);
  std::vector<ComboLeg> combo;
  for (std::size_t i = 0; i < legs.size(); ++i) {
    if (!q[i]) co_return std::nullopt;
    combo.push_back(ComboLeg{q[i]->conId, legs[i].ratio, legs[i].action, "SMART"});
  }
  // The spread takes its symbol and currency from the first leg, with USD when that leg names no
  // currency.
  co_return Bag(q[0]->symbol, combo, "SMART", q[0]->currency.empty() ? "USD" : q[0]->currency);
}

asio::awaitable<std::optional<Contract>> LiveQuoteView::resolveName(const std::string& name) {
  if (rowNumber(name)) co_return quoteResolve(name).second;
  if (auto legs = parseSpread(name)) co_return co_await resolveSpread(*legs);
  auto c = contractForName(name);
  if (!c) co_return std::nullopt;
  std::vector<Contract> one{*c};
  auto q = co_await contracts_.qualify(std::move(one));
  if (q.empty()) co_return std::nullopt;
  co_return q[0];
}

asio::awaitable<std::vector<std::optional<Contract>>> LiveQuoteView::addQuotes(std::vector<std::string> names) {
  std::vector<std::optional<Contract>> out;
  out.reserve(names.size());
  for (const auto& n : names) {
    std::optional<Contract> c;
    try {
      c = co_await resolveName(n);
    } catch (const NotConnected&) {
      throw;  // no name can be resolved: the line fails as a whole
    } catch (const std::exception& e) {
      // Cancellation also arrives as an exception. It has to pass on, or a cancelled command would
      // carry on with the next name.
      velkit::rethrowIfCancelled(std::current_exception());
      spdlog::warn("[{}] Failed to resolve: {}", n, e.what());
    }
    // An unresolved name still takes its place, so the results line up with the names given.
    out.push_back(c);
  }
  // Every row found is added as one change: all of them, or, when the save is refused, none.
  std::vector<Contract> found;
  for (const auto& c : out)
    if (c) found.push_back(*c);
  addQuotesFromContracts(found);
  co_return out;
}

std::string LiveQuoteView::addQuoteFromContract(const Contract& c) { return addQuotesFromContracts({c}).front(); }

std::vector<std::string> LiveQuoteView::addQuotesFromContracts(const std::vector<Contract>& cs) {
  stop_.throwIfStopped();
  std::vector<std::string> keys;
  std::vector<std::pair<std::string, Contract>> fresh;
  std::unordered_set<std::string> freshKeys;
  for (const auto& c : cs) {
    keys.push_back(contracts_.lookupKey(c));
    // Every input gets a key, in order, but only the first contract with a new key becomes a row.
    // Two equal contracts therefore return the same key twice and add one row.
    if (!quoteState.contains(keys.back()) && freshKeys.insert(keys.back()).second) fresh.emplace_back(keys.back(), c);
  }
  if (fresh.empty()) return keys;
  // The save is given the rows as they will be, existing ones first, because the new rows are not
  // in the view yet.
  auto after = rowContracts();
  for (const auto& [key, c] : fresh) after.push_back(c);
  saveBeforeChange(after);
  for (const auto& [key, c] : fresh) addRow(key, c);
  return keys;
}

void LiveQuoteView::addRow(const std::string& key, const Contract& c) {
  auto rec = std::make_shared<QuoteRecord>();
  rec->contract = c;
  rec->created = velkit::clock().now();
  rec->ticker = ib_ ? ib_->reqMktData(c) : nullptr;
  // An empty ticker stands in when there is no broker or no subscription, so the code below and
  // later readers find a ticker in every row.
  if (!rec->ticker) rec->ticker = std::make_shared<Ticker>();
  contracts_.remember(c);
  byTicker_[rec->ticker.get()] = rec;
  rec->quoteUpdated(rec->ticker->time != TimePoint{} ? rec->ticker->time : rec->created);  // averages start here
  quoteState[key] = rec;
  // The callback comes last, when the row is in the view, indexed by its ticker and has taken its
  // first price.
  if (onRowAdded) onRowAdded(key, rec);
}

bool LiveQuoteView::removeQuote(const std::string& key) { return !removeQuotes({key}).empty(); }

std::vector<std::string> LiveQuoteView::removeQuotes(const std::vector<std::string>& keys) {
  stop_.throwIfStopped();
  std::vector<std::string> gone;
  std::unordered_set<std::string> goneKeys;
  // Unknown and repeated keys are dropped here, so the lookup in the removal loop below finds a
  // row for each key left.
  for (const auto& k : keys)
    if (quoteState.contains(k) && goneKeys.insert(k).second) gone.push_back(k);
  if (gone.empty()) return gone;
  std::vector<Contract> after;
  for (const auto& [key, rec] : quoteState)
    if (!goneKeys.contains(key)) after.push_back(rec->contract);
  saveBeforeChange(after);
  for (const auto& key : gone) {
    // This refers to the entry inside the view, so the subscription and the index entry are
    // released before the row is erased. After the erase only the key may be used.
    auto& rec = *quoteState.find(key);
    if (ib_) ib_->cancelMktData(rec->contract);
    byTicker_.erase(rec->ticker.get());
    quoteState.erase(key);
    if (onRowRemoved) onRowRemoved(key);
  }
  return gone;
}

void LiveQuoteView::saveBeforeChange(const std::vector<Contract>& rowsAfter) {
  // During a restore the view is only partly filled, and saving it would overwrite the stored rows
  // that are still to come back.
  if (restoring_) saveHeld_ = true;
  else saveRows(rowsAfter);
}

// ---------------------------------------------------------------- the saved view

std::vector<Contract> LiveQuoteView::rowContracts() const {
  std::vector<Contract> out;
  out.reserve(quoteState.size());
  for (const auto& [key, rec] : quoteState) out.push_back(rec->contract);
  return out;
}

void LiveQuoteView::saveClientSnapshot() {
  stop_.throwIfStopped();
  saveRows(rowContracts());
}

void LiveQuoteView::saveRows(const std::vector<Contract>& rows) {
  std::set<long long> seen;
  std::vector<Contract> zeroIds;
  Value unique = Value::array();
  for (const Contract& c : rows) {
    // Contracts with id zero cannot be told apart by id, so they are compared whole. Others count
    // as duplicates when their ids match, and the first one keeps its place.
    if (c.conId == 0) {
      if (std::find(zeroIds.begin(), zeroIds.end(), c) != zeroIds.end()) continue;
      zeroIds.push_back(c);
    } else if (!seen.insert(c.conId).second) {
      continue;
    }
    unique.push_back(toValue(c));
  }
  Value snapshot{{"contracts", unique}};
  // Kept already: a save that changes nothing writes nothing.
  if (auto stored = cache_.get(clientSnapshotKey()); stored && *stored == snapshot) return;
  cache_.set(clientSnapshotKey(), snapshot);
}

asio::awaitable<void> LiveQuoteView::restoreClientSnapshot() {
  ++restoring_;
  // The guard lowers the count on every way out, exceptions and cancellation included; otherwise
  // later changes would stay held and never be saved.
  struct Done {
    int& restoring;
    ~Done() { --restoring; }
  } done{restoring_};
  auto snap = cache_.get(clientSnapshotKey());
  // A missing or misshapen snapshot is treated as an empty one, so the restore then adds no rows.
  const bool usable = snap && snap->is_object() && snap->contains("contracts") && (*snap)["contracts"].is_array();
  const Value saved = usable ? (*snap)["contracts"] : Value::array();
  // The saved single contracts are qualified again, all in one call, so that their details
  // (price decimals) are known; one that no longer qualifies is still restored as saved.
  std::vector<Contract> singles;
  for (const auto& cv : saved)
    if (isContractValue(cv))
      if (Contract c = contractFromValue(cv); !c.isBag()) singles.push_back(std::move(c));
  try {
    if (!singles.empty()) co_await contracts_.qualify(std::move(singles));
  } catch (const std::exception& e) {
    velkit::rethrowIfCancelled(std::current_exception());
    spdlog::warn("Saved quotes not qualified again: {}", e.what());
  }
  for (const auto& cv : saved) {
    if (!isContractValue(cv)) continue;
    Contract c = contractFromValue(cv);
    if (c.isBag()) {
      // A spread was left out of the call above, so its legs are qualified here by id. The results
      // are not needed: the row uses the spread as saved.
      std::vector<Contract> legs;
      for (const auto& l : c.comboLegs) legs.push_back(makeContract(l.conId));
      co_await contracts_.qualify(legs);
    } else {
      contracts_.remember(c);
    }
    // The stop is checked again because it may have come during a wait above.
    stop_.throwIfStopped();
    // Another command may have added the same row during a wait, and that row is kept.
    if (std::string key = contracts_.lookupKey(c); !quoteState.contains(key)) addRow(key, c);
  }
  // A change other commands made while the rows came back was held until the view is whole.
  if (restoring_ == 1 && saveHeld_) {
    // A count of one means no other restore is still running. The flag is cleared first, and the
    // save writes at once because it does not pass through saveBeforeChange.
    saveHeld_ = false;
    saveClientSnapshot();
  }
}

}  // namespace quorvane
