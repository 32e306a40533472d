/*
 * Translates between typed instrument names and contracts, in both directions. contractForName
 * tries the possible readings in a fixed order and relies on parseContractOptionFields for option
 * layouts; nameForContract goes back by contract kind, and lookupKey reuses it except for futures
 * and indexes. The table of weekly classes serves both the parsing of index options and the two
 * class lookups. Spread texts take a separate path through parseSpread, which splits them into
 * legs but builds no contracts.
 */
#include "quorvane/core/instruments.hpp"

#include <cctype>
#include <cfloat>
#include <cmath>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "velkit/dispatch.hpp"
#include "velkit/words.hpp"

namespace quorvane {

const std::map<std::string, std::string> FUTS_EXCHANGE = {
    {"ES", "CME"},   {"MES", "CME"},  {"NQ", "CME"},    {"MNQ", "CME"},   {"RTY", "CME"}, {"M2K", "CME"},
    {"YM", "CBOT"},  {"MYM", "CBOT"}, {"CL", "NYMEX"},  {"MCL", "NYMEX"}, {"NG", "NYMEX"},
    {"GC", "COMEX"}, {"MGC", "COMEX"}, {"SI", "COMEX"}, {"ZB", "CBOT"},   {"ZN", "CBOT"},
};

const char* const USE_TZ = "US/Eastern";

namespace {
struct WeeklyClass {
  const char* indexRoot;
  const char* tradingClass;
};
constexpr WeeklyClass kWeeklyClasses[] = {{"SPX", "SPXW"}, {"NDX", "NDXP"}, {"RUT", "RUTW"}, {"VIX", "VIXW"}};
}  // namespace

std::string weeklyClassOf(const std::string& indexRoot) {
  for (const auto& w : kWeeklyClasses)
    if (indexRoot == w.indexRoot) return w.tradingClass;
  return indexRoot;
}

std::string indexRootOf(const std::string& tradingClass) {
  for (const auto& w : kWeeklyClasses)
    if (tradingClass == w.tradingClass) return w.indexRoot;
  return tradingClass;
}

// Reads the name from its end, because the root varies in length while the last 15 characters are
// fixed: six of date, one of right, eight of strike. "SPY260417C00500000" gives strike "00500000",
// right "C", date "260417" and root "SPY".
std::optional<OptionFields> parseContractOptionFields(const std::string& input) {
  std::string name = input;
  OptionFields f;
  if (!name.empty() && name[0] == '/') {
    f.futures = true;
    name.erase(0, 1);
  }
  // trading-class suffix after the strike digits
  auto dash = name.rfind('-');
  // A dash further left than the fixed 15-character tail cannot begin a suffix, so it stays in the
  // name and the root check below turns it away.
  if (dash != std::string::npos && dash >= 15) {
    f.tradingClass = name.substr(dash + 1);
    name = name.substr(0, dash);
  }
  // One character of root plus the 15 fixed ones is the shortest possible name; the substr offsets
  // below depend on this test.
  if (name.size() < 16) return std::nullopt;
  std::string strike = name.substr(name.size() - 8);
  std::string right = name.substr(name.size() - 9, 1);
  std::string date = name.substr(name.size() - 15, 6);
  std::string root = name.substr(0, name.size() - 15);
  auto strikeMilli = velkit::digitsValue(strike);  // eight digits
  if (!strikeMilli || !velkit::plainDigits(date) || (right != "C" && right != "P") || root.empty()) return std::nullopt;
  for (char c : root)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.')) return std::nullopt;
  f.root = root;
  f.date = "20" + date;
  f.right = right;
  // The strike is written in thousandths: "00500000" is 500000, which gives 500.0.
  f.strike = static_cast<double>(*strikeMilli) / 1000.0;
  return f;
}

std::optional<std::vector<SpreadLeg>> parseSpread(const std::string& text) {
  std::vector<std::string> words;
  try {
    words = velkit::splitWords(text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  // A leg takes three words, action, ratio and name, so a text of any other length is no spread.
  if (words.size() < 3 || words.size() % 3 != 0) return std::nullopt;
  std::vector<SpreadLeg> legs;
  for (std::size_t i = 0; i < words.size(); i += 3) {
    std::string a = velkit::upper(words[i]);
    SpreadLeg leg;
    if (a == "BUY" || a == "BTO" || a == "BTC")
      leg.action = "BUY";
    else if (a == "SELL" || a == "STO" || a == "STC")
      leg.action = "SELL";
    else
      return std::nullopt;
    if (!velkit::plainDigits(words[i + 1])) return std::nullopt;
    leg.ratio = velkit::wholeArgument<int>("leg ratio", words[i + 1], 0);
    if (leg.ratio <= 0) return std::nullopt;
    leg.name = velkit::upper(words[i + 2]);
    legs.push_back(leg);
  }
  return legs;
}

std::optional<Contract> contractForName(const std::string& input) {
  std::string name = velkit::upper(input);
  // A dated future as it is named: "/ES 20260918".
  if (auto space = name.find(' '); space != std::string::npos) {
    std::string date = name.substr(space + 1);
    if (name[0] != '/' || space < 2 || (date.size() != 8 && date.size() != 6) || !velkit::plainDigits(date))
      return std::nullopt;
    auto future = contractForName(name.substr(0, space));
    if (!future || future->kind != ContractKind::Future) return std::nullopt;
    future->lastTradeDateOrContractMonth = date;
    return future;
  }
  if (name.empty()) return std::nullopt;
  // Options must be tried before futures and stocks: "/ES260417C06000000" would otherwise pass as
  // a future's root, and "SPY260417C00500000" as a stock symbol.
  if (auto o = parseContractOptionFields(name)) {
    if (o->futures) {
      auto ex = FUTS_EXCHANGE.find(o->root);
      return FuturesOption(o->root, o->date, o->strike, o->right, ex == FUTS_EXCHANGE.end() ? "" : ex->second,
                           o->tradingClass);
    }
    // An index root with a weekly class names its monthly class, the weekly class its weeklies.
    std::string symbol = indexRootOf(o->root);
    // True for both classes of a listed index. "SPXW..." gives symbol SPX with class SPXW,
    // "SPX..." gives symbol SPX with class SPX, and "SPY..." keeps an empty class. An explicit
    // suffix in the name wins over the implied class.
    bool classOfIndex = symbol != o->root || weeklyClassOf(o->root) != o->root;
    std::string tc = classOfIndex && o->tradingClass.empty() ? o->root : o->tradingClass;
    return Option(symbol, o->date, o->strike, o->right, "SMART", tc);
  }
  if (name.rfind("I:", 0) == 0 && name.size() > 2) return Index(name.substr(2));
  if (name[0] == '/' && name.size() > 1) {
    std::string root = name.substr(1);
    auto ex = FUTS_EXCHANGE.find(root);
    // A root missing from the exchange table still yields a future, with its exchange left empty.
    return Future(root, "", ex == FUTS_EXCHANGE.end() ? "" : ex->second);
  }
  for (char c : name)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-')) return std::nullopt;
  return Stock(name);
}

std::string occName(const std::string& root, const std::string& yyyymmdd, const std::string& right, double strike) {
  // Drops the century from a full date, "20260417" to "260417"; a shorter text is taken as already
  // being in the six-digit form.
  std::string yymmdd = yyyymmdd.size() >= 8 ? yyyymmdd.substr(2, 6) : yyyymmdd;
  // Rounding instead of truncating keeps a strike whose product lands just below a whole number
  // from losing a thousandth.
  return fmt::format("{}{}{}{:08d}", root, yymmdd, right, static_cast<long long>(std::llround(strike * 1000)));
}

static std::string optionName(const Contract& c) {
  // A local symbol pads its root with spaces, as in "SPY   260417C00500000"; removing them gives
  // the typed form.
  if (c.kind == ContractKind::Option && !c.localSymbol.empty()) {
    std::string s;
    for (char ch : c.localSymbol)
      if (ch != ' ') s += ch;
    return s;
  }
  if (c.kind == ContractKind::FuturesOption) {
    // Named by the future's root; a class of its own (a weekly's) follows as "-CLASS".
    std::string name = "/" + occName(c.symbol, c.lastTradeDateOrContractMonth, c.right, c.strike);
    return c.tradingClass.empty() || c.tradingClass == c.symbol ? name : name + "-" + c.tradingClass;
  }
  std::string root = c.tradingClass.empty() ? c.symbol : c.tradingClass;
  // The trading class serves as root when it extends the symbol, as SPXW does SPX. For an
  // unrelated class the symbol is used, so the name still starts with what a user would type.
  if (root != c.symbol && root.rfind(c.symbol, 0) != 0) root = c.symbol;
  return occName(root, c.lastTradeDateOrContractMonth, c.right, c.strike);
}

static std::string spreadName(const Contract& c, const ConIdLookup& legs) {
  std::vector<std::string> texts;
  for (const auto& l : c.comboLegs) {
    std::optional<Contract> lc = legs ? legs(l.conId) : std::nullopt;
    // A leg the lookup does not find, or one named without a lookup, appears as its numeric id, so
    // the spread text still has three parts per leg.
    std::string legName = lc ? nameForContract(*lc, legs) : std::to_string(l.conId);
    texts.push_back(fmt::format("{} {} {}", l.action, l.ratio, legName));
  }
  return fmt::format("{}", fmt::join(texts, " "));
}

std::string nameForContract(const Contract& c, const ConIdLookup& legs) {
  switch (c.kind) {
    case ContractKind::Stock:
    case ContractKind::Warrant:
      return c.symbol;
    case ContractKind::Index:
      return "I:" + c.symbol;
    case ContractKind::Future:
    case ContractKind::ContFuture:
      return "/" + c.symbol + (c.lastTradeDateOrContractMonth.empty() ? "" : " " + c.lastTradeDateOrContractMonth);
    case ContractKind::Option:
    case ContractKind::FuturesOption:
      return optionName(c);
    case ContractKind::Bag:
      return spreadName(c, legs);
    case ContractKind::Plain:
      break;
  }
  return c.localSymbol.empty() ? c.symbol : c.localSymbol;
}

// The contract month is left out for futures, so contracts of one root share a key whatever their
// date; the display name keeps the month.
std::string lookupKey(const Contract& c, const ConIdLookup& legs) {
  switch (c.kind) {
    case ContractKind::Future:
    case ContractKind::ContFuture:
      return "/" + c.symbol;
    case ContractKind::Index:
      return c.symbol;
    default:
      return nameForContract(c, legs);
  }
}

int find_nearest(const std::vector<double>& items, double target) {
  int best = -1;
  double bestDist = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    double d = std::fabs(items[i] - target);
    // The strict comparison keeps the earlier item on a tie: for 95, 100, 105 and target 102.5 the
    // distances are 7.5, 2.5, 2.5 and the answer is index 1.
    if (best < 0 || d < bestDist) {
      best = static_cast<int>(i);
      bestDist = d;
    }
  }
  return best;
}

// DBL_MAX is itself finite, so the finiteness test alone would let the unset sentinel through as a
// price.
bool isset(double v) { return std::isfinite(v) && v != DBL_MAX; }
bool isset(const std::optional<double>& v) { return v && isset(*v); }

}  // namespace quorvane
