#include "quorvane/core/app_core.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <cmath>
#include <spdlog/spdlog.h>

#include "quorvane/core/market_calendar.hpp"
#include "velkit/clock.hpp"
#include "velkit/dispatch.hpp"
#include "velkit/errors.hpp"
#include "velkit/words.hpp"

namespace quorvane {

namespace asio = boost::asio;

AppCore::AppCore(asio::any_io_executor ex, std::unique_ptr<Broker> broker, Options opts)
    : ex_(std::move(ex)), ib_(std::move(broker)), cache_(opts.storePath), clientId_(opts.clientId) {}

AppCore::~AppCore() {
  for (auto& t : tasks_)
    if (!t->done) t->cancel->emit(asio::cancellation_type::all);
}

// ---------------------------------------------------------------- live quote view

std::vector<std::pair<std::string, std::shared_ptr<QuoteRecord>>> AppCore::quotesPositional() const {
  std::vector<std::pair<std::string, std::shared_ptr<QuoteRecord>>> rows;
  rows.reserve(quoteState.size());
  for (const auto& [k, rec] : quoteState) rows.emplace_back(k, rec);
  return rows;
}

static std::optional<std::size_t> rowNumber(const std::string& ref) {
  if (ref.size() < 2 || ref[0] != ':') return std::nullopt;
  for (std::size_t i = 1; i < ref.size(); ++i)
    if (!std::isdigit(static_cast<unsigned char>(ref[i]))) return std::nullopt;
  if (ref.size() > 12) return std::nullopt;
  return static_cast<std::size_t>(std::stoull(ref.substr(1)));
}

std::pair<std::optional<std::string>, std::optional<Contract>> AppCore::quoteResolve(const std::string& ref) const {
  auto n = rowNumber(ref);
  if (!n || *n >= quoteState.size()) return {std::nullopt, std::nullopt};
  auto it = quoteState.begin() + static_cast<std::ptrdiff_t>(*n);
  return {it->first, it->second->contract};
}

asio::awaitable<std::pair<std::string, std::optional<Contract>>> AppCore::positionalQuoteRepopulate(std::string name) {
  if (rowNumber(name)) {
    auto [sym, c] = quoteResolve(name);
    co_return std::pair<std::string, std::optional<Contract>>{sym.value_or(""), c};
  }
  std::string key = velkit::upper(name);
  if (auto* rec = quoteState.find(key)) co_return std::pair<std::string, std::optional<Contract>>{key, (*rec)->contract};
  auto c = co_await resolveName(name);
  co_return std::pair<std::string, std::optional<Contract>>{c ? lookupKey(*c) : key, c};
}

asio::awaitable<std::optional<Contract>> AppCore::resolveSpread(const std::vector<SpreadLeg>& legs) {
  std::vector<Contract> legContracts;
  for (const auto& l : legs) {
    auto c = contractForName(l.name);
    if (!c) co_return std::nullopt;
    legContracts.push_back(*c);
  }
  auto q = co_await qualify(legContracts);
  std::vector<ComboLeg> combo;
  for (std::size_t i = 0; i < legs.size(); ++i) {
    if (!q[i]) co_return std::nullopt;
    combo.push_back(ComboLeg{q[i]->conId, legs[i].ratio, legs[i].action, "SMART"});
  }
  Contract bag = Bag(q[0]->symbol, combo, "SMART", q[0]->currency.empty() ? "USD" : q[0]->currency);
  co_return bag;
}

asio::awaitable<std::optional<Contract>> AppCore::resolveName(const std::string& name) {
  if (rowNumber(name)) {
    auto resolved = quoteResolve(name);
    co_return resolved.second;
  }
  if (auto legs = parseSpread(name)) co_return co_await resolveSpread(*legs);
  auto c = contractForName(name);
  if (!c) co_return std::nullopt;
  std::vector<Contract> one{*c};
  auto q = co_await qualify(std::move(one));
  if (q.empty()) co_return std::nullopt;
  co_return q[0];
}

asio::awaitable<std::vector<std::optional<Contract>>> AppCore::addQuotes(std::vector<std::string> names) {
  std::vector<std::optional<Contract>> out;
  out.reserve(names.size());
  for (const auto& n : names) {
    std::optional<Contract> c;
    try {
      c = co_await resolveName(n);
    } catch (const std::exception& e) {
      velkit::rethrowIfCancelled(std::current_exception());
      spdlog::warn("[{}] Failed to resolve: {}", n, e.what());
    }
    if (c) addQuoteFromContract(*c);
    out.push_back(c);
  }
  co_return out;
}

std::string AppCore::addQuoteFromContract(const Contract& c) {
  std::string key = lookupKey(c);
  if (quoteState.contains(key)) return key;
  auto rec = std::make_shared<QuoteRecord>();
  rec->contract = c;
  rec->created = velkit::clock().now();
  rec->ticker = ib_ ? ib_->reqMktData(c) : std::make_shared<Ticker>();
  if (!rec->ticker) rec->ticker = std::make_shared<Ticker>();
  if (c.conId) conIdCache.emplace(c.conId, c);
  quoteState[key] = std::move(rec);
  return key;
}

bool AppCore::removeQuote(const std::string& key) {
  auto* rec = quoteState.find(key);
  if (!rec) return false;
  if (ib_) ib_->cancelMktData((*rec)->contract);
  return quoteState.erase(key);
}

std::optional<std::pair<std::optional<double>, std::optional<double>>> AppCore::currentQuote(
    const std::string& key) const {
  auto* rec = quoteState.find(key);
  if (!rec) return std::nullopt;
  return std::pair{(*rec)->bid(), (*rec)->ask()};
}

std::string AppCore::scanStringReplacePositionsWithSymbols(const std::string& text) const {
  std::vector<std::string> words = velkit::splitWords(text);
  for (auto& w : words)
    if (rowNumber(w))
      if (auto sym = quoteResolve(w).first) w = *sym;
  return velkit::joinWords(words);
}

// ---------------------------------------------------------------- contracts

std::optional<Contract> AppCore::cachedContract(long long conId) const {
  auto it = conIdCache.find(conId);
  if (it == conIdCache.end()) return std::nullopt;
  return it->second;
}

ConIdLookup AppCore::legLookup() const {
  return [this](long long id) { return cachedContract(id); };
}

std::optional<Contract> AppCore::heldOption(const Contract& c) const {
  if (c.conId || !c.isOptionKind() || c.symbol.empty() || c.lastTradeDateOrContractMonth.empty() ||
      c.right.empty() || c.strike <= 0)
    return std::nullopt;
  const Contract* hit = nullptr;
  for (const auto& [id, known] : conIdCache) {
    if (known.kind != c.kind || known.strike != c.strike || known.right != c.right || known.symbol != c.symbol ||
        known.lastTradeDateOrContractMonth != c.lastTradeDateOrContractMonth)
      continue;
    if (!c.tradingClass.empty() && known.tradingClass != c.tradingClass) continue;
    if (hit && hit->tradingClass != known.tradingClass) return std::nullopt;  // which class is meant?
    hit = &known;
  }
  if (!hit) return std::nullopt;
  return *hit;
}

asio::awaitable<std::vector<std::optional<Contract>>> AppCore::qualify(std::vector<Contract> contracts, bool overwrite) {
  std::vector<std::optional<Contract>> out(contracts.size());
  std::vector<Contract> ask;
  std::vector<std::size_t> where;
  for (std::size_t i = 0; i < contracts.size(); ++i) {
    const auto& c = contracts[i];
    if (!overwrite && c.conId && conIdCache.count(c.conId)) {
      const Contract& known = conIdCache.at(c.conId);
      if (c.kind == ContractKind::Plain || c.kind == known.kind) {
        out[i] = known;
        continue;
      }
    }
    if (!overwrite)
      if (auto held = heldOption(c)) {
        out[i] = std::move(held);
        continue;
      }
    ask.push_back(c);
    where.push_back(i);
  }
  if (!ask.empty() && ib_) {
    auto got = co_await ib_->qualifyContractsAsync(ask);
    for (std::size_t j = 0; j < got.size() && j < where.size(); ++j) {
      out[where[j]] = got[j];
      if (got[j] && got[j]->conId) conIdCache[got[j]->conId] = *got[j];
    }
  }
  co_return out;
}

std::string AppCore::nameForContract(const Contract& c) const { return quorvane::nameForContract(c, legLookup()); }

std::string AppCore::lookupKey(const Contract& c) const { return quorvane::lookupKey(c, legLookup()); }

int AppCore::decimals(const Contract& c) const {
  (void)c;
  return 2;
}

double AppCore::multiplier(const Contract& c) const {
  if (c.multiplier.empty()) {
    if (c.isOptionKind()) return 100;
    return 1;
  }
  try {
    double m = std::stod(c.multiplier);
    return m > 0 ? m : 1;
  } catch (const std::exception&) {
    return 1;
  }
}

asio::awaitable<Value> AppCore::fetchContractExpirations(Contract tmpl, std::vector<std::string> months) {
  std::map<std::string, std::set<double>> byDate;
  // An underlying stands for all its options: stocks and indexes list options, futures list
  // futures options, in every trading class (the underlying's own class names none of them).
  if (auto optionKind = optionKindOf(tmpl.kind)) {
    tmpl.secType = defaultSecType(*optionKind);
    tmpl.tradingClass.clear();
  }
  for (const auto& m : months) {
    Contract t = tmpl;
    t.lastTradeDateOrContractMonth = m;
    t.strike = 0;
    t.conId = 0;
    t.localSymbol.clear();
    if (!ib_) break;
    for (const auto& d : co_await ib_->reqContractDetailsAsync(t))
      byDate[d.contract.lastTradeDateOrContractMonth].insert(d.contract.strike);
  }
  Value out = Value::object();
  for (const auto& [date, strikes] : byDate) {
    Value list = Value::array();
    for (double s : strikes) list.push_back(s);
    out[date] = list;
  }
  co_return out;
}

std::vector<date::year_month_day> AppCore::tradingDays(int count) const {
  return nextTradingDays(easternToday(velkit::clock().now()), count);
}

// ---------------------------------------------------------------- commands and tasks

asio::awaitable<Value> AppCore::runoplive(std::string cmd, std::string args) {
  if (!runner_) throw velkit::AssertionFailure("no command runner attached");
  co_return co_await runner_(std::move(cmd), std::move(args));
}

asio::awaitable<Value> AppCore::buildAndRun(std::string line) {
  auto [cmd, args] = velkit::splitCommand(line);
  co_return co_await runoplive(cmd, args);
}

std::shared_ptr<TaskHandle> AppCore::task_create(std::string name, std::function<asio::awaitable<void>()> op) {
  auto h = std::make_shared<TaskHandle>();
  h->name = std::move(name);
  h->id = nextTaskId_++;
  h->cancel = std::make_shared<asio::cancellation_signal>();
  tasks_.push_back(h);
  std::weak_ptr<TaskHandle> weak = h;
  asio::co_spawn(ex_, std::move(op)(),
                 asio::bind_cancellation_slot(h->cancel->slot(), [weak, this](std::exception_ptr e) {
                   auto t = weak.lock();
                   if (!t) return;
                   t->done = true;
                   if (e && !velkit::isCancellation(e))
                     spdlog::error("[{}] Task failed: {}", t->name, velkit::describe(e));
                   tasks_.remove(t);
                 }));
  return h;
}

std::vector<std::shared_ptr<TaskHandle>> AppCore::tasks() const { return {tasks_.begin(), tasks_.end()}; }

bool AppCore::task_stop_id(int id) {
  for (auto& t : tasks_)
    if (t->id == id && !t->done) {
      t->cancel->emit(asio::cancellation_type::all);
      return true;
    }
  return false;
}

asio::awaitable<void> AppCore::restoreClientSnapshot() {
  auto snap = cache_.get(clientSnapshotKey());
  if (!snap || !snap->is_object() || !snap->contains("contracts") || !(*snap)["contracts"].is_array()) co_return;
  for (const auto& cv : (*snap)["contracts"]) {
    if (!isContractValue(cv)) continue;
    Contract c = contractFromValue(cv);
    if (c.isBag()) {
      std::vector<Contract> legs;
      for (const auto& l : c.comboLegs) legs.push_back(makeContract(l.conId));
      co_await qualify(legs);
    } else if (c.conId) {
      conIdCache.emplace(c.conId, c);
    }
    addQuoteFromContract(c);
  }
}

}  // namespace quorvane
