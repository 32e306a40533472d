#pragma once
// Instrument names as typed on a command line, and the names and keys of contracts.
//   stock "AAPL", index "I:SPX", future "/ES" (a dated one "/ES 20260918"), option
//   "SPY260417C00500000" (OCC layout, an optional "-CLASS" trading-class suffix; an index root
//   such as SPX names its monthly class, SPXW the weeklies), futures option
//   "/ES260417C06000000" (a weekly class as "/ES260814C06585000-EW2"), spread
//   "BUY 1 <option> SELL 1 <option>" (also bto/sto/btc/stc), row reference ":N".
// Every name nameForContract gives reads back to its contract.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "quorvane/core/contract.hpp"

namespace quorvane {

// Exchange of each futures root.
extern const std::map<std::string, std::string> FUTS_EXCHANGE;

// US/Eastern: the zone in which fill times are shown.
extern const char* const USE_TZ;

// Index roots and the trading classes of their weekly options: SPX-SPXW, NDX-NDXP, RUT-RUTW,
// VIX-VIXW. An option named by a weekly class belongs to the index (symbol SPX, class SPXW).
std::string weeklyClassOf(const std::string& indexRoot);    // "SPX" -> "SPXW"; the input when none
std::string indexRootOf(const std::string& tradingClass);   // "SPXW" -> "SPX"; the input when none

struct OptionFields {
  std::string root;  // without a leading "/"
  std::string date;  // YYYYMMDD
  std::string right; // "C" or "P"
  double strike = 0;
  std::string tradingClass;  // from the "-CLASS" suffix, or implied (SPXW)
  bool futures = false;      // the name began with "/"
};

// Parses the OCC layout (with optional leading "/" and "-CLASS" suffix); nullopt otherwise.
std::optional<OptionFields> parseContractOptionFields(const std::string& name);

struct SpreadLeg {
  std::string action;  // BUY or SELL
  int ratio = 1;
  std::string name;
};
// Parses a spread text; nullopt when the text is no spread.
std::optional<std::vector<SpreadLeg>> parseSpread(const std::string& text);

// An unqualified contract of the name's kind, or nullopt for a name that is none.
// Spreads are not handled here (their legs need qualifying first).
std::optional<Contract> contractForName(const std::string& name);

// Looks up qualified contracts by id (for spread legs).
using ConIdLookup = std::function<std::optional<Contract>(long long)>;

// The display name of a contract: its first word is the symbol as a user would type it.
std::string nameForContract(const Contract& c, const ConIdLookup& legs = {});

// The quote key: plain symbol for stocks and indexes, "/" + root for futures, the OCC text for
// options, the spread text for bags.
std::string lookupKey(const Contract& c, const ConIdLookup& legs = {});

// The OCC option name: root, YYMMDD, right, strike x 1000 zero-padded to 8 digits.
std::string occName(const std::string& root, const std::string& yyyymmdd, const std::string& right, double strike);

// The value of `items` nearest to `target` (first on ties); index into items; -1 when empty.
int find_nearest(const std::vector<double>& items, double target);

// Whether a broker number holds a value (finite and not the unset sentinel).
bool isset(double v);
bool isset(const std::optional<double>& v);

}  // namespace quorvane
