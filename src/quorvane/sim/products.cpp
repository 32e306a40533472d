/*
 * Holds the simulator's fixed table of products and its table of price increment rules, and
 * answers lookups in them by symbol and by rule id. Both tables are constants filled during static
 * initialization and unchanged afterwards, so what the functions hand out points into them for the
 * rest of the run, and readers need no lock. A static initializer in another source file may run
 * before they are filled and must not call in here. Rows refer to one another by plain values: a
 * driver written in a row is the symbol of an index row, and a rule or optRule written in a row is
 * an id in the second table. The code must stay unique, because PricePath keys its cached days by
 * it and two products sharing one would read each other's prices.
 */
#include "quorvane/sim/products.hpp"

namespace quorvane::sim {

using K = ContractKind;

namespace {

// Optional fields are spelled out in declaration order; see Product for their meaning.
const std::vector<Product> kProducts = {
    // Stocks and ETFs.
    {.code = 1, .symbol = "AAPL", .longName = "APPLE INC", .primaryExchange = "NASDAQ", .refPrice = 230,
     .vol = 0.28, .yield = 0.005, .options = OptStyle::Equity, .weekly = true, .monthly = true,
     .monthlyClass = "AAPL", .weeklyClass = "AAPL", .innerStep = 2.5, .innerPct = 0.1, .outerStep = 5},
    {.code = 2, .symbol = "MSFT", .longName = "MICROSOFT CORP", .primaryExchange = "NASDAQ", .refPrice = 420,
     .vol = 0.25, .yield = 0.008, .options = OptStyle::Equity, .weekly = true, .monthly = true,
     .monthlyClass = "MSFT", .weeklyClass = "MSFT", .innerStep = 2.5, .innerPct = 0.1, .outerStep = 5},
    {.code = 3, .symbol = "NVDA", .longName = "NVIDIA CORP", .primaryExchange = "NASDAQ", .refPrice = 180,
     .vol = 0.5, .yield = 0.0002, .options = OptStyle::Equity, .weekly = true, .monthly = true,
     .monthlyClass = "NVDA", .weeklyClass = "NVDA", .innerStep = 2.5, .innerPct = 0.1, .outerStep = 5},
    {.code = 4, .symbol = "AMD", .longName = "ADVANCED MICRO DEVICES", .primaryExchange = "NASDAQ",
     .refPrice = 160, .vol = 0.5, .options = OptStyle::Equity, .weekly = true, .monthly = true,
     .monthlyClass = "AMD", .weeklyClass = "AMD", .innerStep = 2.5, .innerPct = 0.1, .outerStep = 5},
    {.code = 5, .symbol = "TSLA", .longName = "TESLA INC", .primaryExchange = "NASDAQ", .refPrice = 350,
     .vol = 0.6, .options = OptStyle::Equity, .weekly = true, .monthly = true, .monthlyClass = "TSLA",
     .weeklyClass = "TSLA", .innerStep = 2.5, .innerPct = 0.1, .outerStep = 5},
    {.code = 6, .symbol = "AMZN", .longName = "AMAZON.COM INC", .primaryExchange = "NASDAQ", .refPrice = 220,
     .vol = 0.32, .options = OptStyle::Equity, .weekly = true, .monthly = true, .monthlyClass = "AMZN",
     .weeklyClass = "AMZN", .innerStep = 2.5, .innerPct = 0.1, .outerStep = 5},
    {.code = 7, .symbol = "META", .longName = "META PLATFORMS INC-CLASS A", .primaryExchange = "NASDAQ",
     .refPrice = 700, .vol = 0.35, .yield = 0.003, .options = OptStyle::Equity, .weekly = true, .monthly = true,
     .monthlyClass = "META", .weeklyClass = "META", .innerStep = 5, .innerPct = 0.1, .outerStep = 10},
    {.code = 8, .symbol = "GOOGL", .longName = "ALPHABET INC-CL A", .primaryExchange = "NASDAQ",
     .refPrice = 180, .vol = 0.3, .yield = 0.004, .options = OptStyle::Equity, .weekly = true, .monthly = true,
     .monthlyClass = "GOOGL", .weeklyClass = "GOOGL", .innerStep = 2.5, .innerPct = 0.1, .outerStep = 5},
    {.code = 9, .symbol = "SPY", .longName = "SPDR S&P 500 ETF TRUST", .primaryExchange = "ARCA", .refPrice = 600,
     .vol = 0.16, .skew = -1.2, .yield = 0.013, .driver = "SPX", .options = OptStyle::Equity, .daily = true,
     .weekly = true, .monthly = true, .monthlyClass = "SPY", .weeklyClass = "SPY"},
    {.code = 10, .symbol = "QQQ", .longName = "INVESCO QQQ TRUST SERIES 1", .primaryExchange = "NASDAQ",
     .refPrice = 520, .vol = 0.2, .yield = 0.006, .driver = "NDX", .options = OptStyle::Equity, .daily = true,
     .weekly = true, .monthly = true, .monthlyClass = "QQQ", .weeklyClass = "QQQ"},
    {.code = 11, .symbol = "IWM", .longName = "ISHARES RUSSELL 2000 ETF", .primaryExchange = "ARCA",
     .refPrice = 220, .vol = 0.22, .yield = 0.012, .driver = "RUT", .options = OptStyle::Equity, .weekly = true,
     .monthly = true, .monthlyClass = "IWM", .weeklyClass = "IWM"},
    // Indexes.
    {.code = 20, .symbol = "SPX", .kind = K::Index, .longName = "S&P 500 Stock Index", .exchange = "CBOE",
     .refPrice = 6000, .vol = 0.16, .skew = -1.2, .yield = 0.013, .options = OptStyle::Index, .daily = true,
     .monthly = true, .monthlyClass = "SPX", .weeklyClass = "SPXW", .optExchange = "CBOE", .optRule = 110,
     .innerStep = 5, .outerStep = 5},
    {.code = 21, .symbol = "NDX", .kind = K::Index, .longName = "NASDAQ 100 Stock Index", .exchange = "NASDAQ",
     .refPrice = 21000, .vol = 0.2, .yield = 0.006, .options = OptStyle::Index, .weekly = true, .monthly = true,
     .monthlyClass = "NDX", .weeklyClass = "NDXP", .optRule = 110, .innerStep = 10, .innerPct = 0.05,
     .outerStep = 50},
    {.code = 22, .symbol = "RUT", .kind = K::Index, .longName = "Russell 2000 Stock Index", .exchange = "RUSSELL",
     .refPrice = 2200, .vol = 0.22, .yield = 0.012, .options = OptStyle::Index, .weekly = true, .monthly = true,
     .monthlyClass = "RUT", .weeklyClass = "RUTW", .optExchange = "CBOE", .optRule = 110, .innerStep = 5,
     .outerStep = 5},
    {.code = 23, .symbol = "VIX", .kind = K::Index, .longName = "CBOE Volatility Index", .exchange = "CBOE",
     .refPrice = 17, .vol = 0.9, .skew = 1.5, .options = OptStyle::Index, .weekly = true, .monthly = true,
     .weeklyDay = 3, .wednesdayMonthly = true, .monthlyClass = "VIX", .weeklyClass = "VIXW", .optExchange = "CBOE",
     .innerStep = 1, .innerPct = 0.6, .outerStep = 1, .range = 0.6},
    // Futures.
    {.code = 30, .symbol = "ES", .kind = K::Future, .longName = "E-mini S&P 500", .exchange = "CME",
     .refPrice = 6000, .vol = 0.16, .skew = -1.2, .yield = 0.027, .driver = "SPX", .tick = 0.25, .rule = 67,
     .multiplier = "50", .cycle = FutCycle::Quarterly, .listed = 5, .options = OptStyle::Futures,
     .weekly = true, .monthly = true, .monthlyClass = "ES", .weeklyClass = "EW", .optRule = 1100,
     .innerStep = 5, .outerStep = 5},
    {.code = 31, .symbol = "NQ", .kind = K::Future, .longName = "E-mini NASDAQ 100", .exchange = "CME",
     .refPrice = 21000, .vol = 0.2, .yield = 0.034, .driver = "NDX", .tick = 0.25, .rule = 67,
     .multiplier = "20", .cycle = FutCycle::Quarterly, .listed = 5, .options = OptStyle::Futures,
     .weekly = true, .monthly = true, .monthlyClass = "NQ", .weeklyClass = "QN", .optRule = 1100,
     .innerStep = 10, .innerPct = 0.05, .outerStep = 25},
    {.code = 32, .symbol = "RTY", .kind = K::Future, .longName = "E-mini Russell 2000", .exchange = "CME",
     .refPrice = 2200, .vol = 0.22, .yield = 0.028, .driver = "RUT", .tick = 0.1, .rule = 1020,
     .multiplier = "50", .cycle = FutCycle::Quarterly, .listed = 5, .options = OptStyle::Futures,
     .weekly = true, .monthly = true, .monthlyClass = "RTY", .weeklyClass = "R", .optRule = 1101,
     .innerStep = 5, .outerStep = 5},
    {.code = 33, .symbol = "CL", .kind = K::Future, .longName = "Light Sweet Crude Oil", .exchange = "NYMEX",
     .refPrice = 65, .vol = 0.35, .skew = -0.5, .yield = 0.03, .multiplier = "1000", .cycle = FutCycle::Monthly,
     .listed = 12, .options = OptStyle::Futures, .weekly = true, .monthly = true, .monthlyClass = "LO",
     .weeklyClass = "LO", .optRule = 26, .innerStep = 0.5, .outerStep = 0.5},
    {.code = 34, .symbol = "GC", .kind = K::Future, .longName = "Gold", .exchange = "COMEX", .refPrice = 3400,
     .vol = 0.18, .skew = 0.3, .yield = 0.045, .tick = 0.1, .rule = 1020, .multiplier = "100",
     .cycle = FutCycle::Gold, .listed = 6, .options = OptStyle::Futures, .weekly = true, .monthly = true,
     .monthlyClass = "OG", .weeklyClass = "OG", .optRule = 1020, .innerStep = 5, .outerStep = 5},
};

// Pairs an id with its price bands, so that product rows can share a rule by number instead of
// repeating the bands. A change to one entry therefore reaches every row that names it: 1020
// serves the RTY and GC futures and also the options on GC.
struct Rule {
  // Must be unique in the table: the lookup stops at the first match, so a second entry with the
  // same id would never be found.
  int id;
  // Bands in ascending order of their first number, the price a band starts from; the second
  // number is the increment there. The first band starts at 0, so no positive price falls below
  // the list.
  std::vector<PriceIncrement> increments;
};
// With rule 110, for example, a price of 2.50 lies in the band from 0 and moves in steps of 0.05,
// while 3.20 lies in the band from 3 and moves in steps of 0.10. A rule with a single band has the
// same step at every price. An id newly written in a product row needs an entry here, or its
// lookup comes back empty.
const std::vector<Rule> kRules = {
    {26, {{0, 0.01}}},
    {32, {{0, 0.01}, {3, 0.05}}},            // penny options
    {110, {{0, 0.05}, {3, 0.10}}},           // index options
    {67, {{0, 0.25}}},                       // equity index futures
    {1020, {{0, 0.10}}},                     // small index and metal futures, gold options
    {1100, {{0, 0.05}, {5, 0.25}}},          // equity index futures options
    {1101, {{0, 0.05}}},
};

}  // namespace

// Gives the table itself, not a copy, in the order written above. The elements are the same
// objects productBySymbol points to, so a product's address can serve as its identity.
const std::vector<Product>& products() { return kProducts; }

// Compares the whole symbol, case included, and looks at no other field: "SPX" finds the index,
// while "spx" and the option class "SPXW" find nothing. The caller owns nothing and must not
// delete the result.
const Product* productBySymbol(std::string_view symbol) {
  // The loop variable has to be a reference: its address is returned, and the address of a copy
  // would dangle once the function ends.
  for (const auto& s : kProducts)
    if (symbol == s.symbol) return &s;
  // Reached for an unknown symbol and for an empty one, since every row has a symbol; callers must
  // test for null before reading the product.
  return nullptr;
}

// Finds the bands of a rule by a linear scan, short enough here to need no index. An unknown id is
// no error but gives an empty list, so a caller must check for that before taking the first band.
const std::vector<PriceIncrement>& marketRule(int id) {
  // Static because the function returns a reference: a local list would be destroyed on return. It
  // is built once, on the first call, and shared by every lookup that fails.
  static const std::vector<PriceIncrement> none;
  // Here too the element is taken by reference, so the bands returned are those in the table and
  // outlive the call.
  for (const auto& r : kRules)
    if (r.id == id) return r.increments;
  // Id 0, for instance, matches no entry and ends here.
  return none;
}

}  // namespace quorvane::sim
