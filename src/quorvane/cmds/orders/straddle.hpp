#pragma once
// The choices of the straddle command, apart from its quotes and orders: the expiration, the
// price at the money, the legs that width words ask for, and the spread text of those legs.
#include <chrono>
#include <date/date.h>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "velkit/value.hpp"

namespace quorvane::straddle {

using velkit::Value;

// A leg: action (BUY or SELL), right (C or P), strike.
using Leg = std::tuple<std::string, std::string, double>;

// The expiration to trade among `expirations` (YYYYMMDD texts, sorted): the first on or after the
// start date, which is `dte` days after the date of the US/Eastern time `easternNow`, counted
// from the next day once it is 16:00.
struct ExpirationChoice {
  date::year_month_day start;
  std::optional<std::string> expiration;  // none when every expiration is before the start
};
ExpirationChoice chooseExpiration(const std::vector<std::string>& expirations,
                                  date::local_time<std::chrono::system_clock::duration> easternNow, long long dte);

// The price at the money: `overridePrice` when not 0, else the midpoint of bid and ask when both
// are set, else the last price when set; none without any.
struct AtmPrice {
  double price = 0;
  bool fromLast = false;  // the last price stood in for bid and ask
};
std::optional<AtmPrice> atmPrice(double overridePrice, std::optional<double> bid, std::optional<double> ask,
                                 std::optional<double> last);

// A future's price above 1000 rounded to the nearest multiple of `roundto` (a user variable) when
// that is set and truthy; any other price as it is. Throws velkit::ValueError for a `roundto`
// that is no whole number, read only when it applies.
double roundedAtm(double price, bool isFuture, const Value* roundto);

// A user variable holding a whole number from lo to hi (a number, or a text of one); throws
// velkit::ValueError naming it and the range otherwise.
long long wholeNumber(const Value& v, const std::string& name, long long lo = std::numeric_limits<long long>::min(),
                      long long hi = std::numeric_limits<long long>::max());

// The legs that width words ask for, measured from `price` on the strikes of `chain` (not empty).
// Words are upper case. STRADDLE, STRANGLE and S read each number as a width: a put and a call
// that far below and above, bought (sold when negative). VERTICAL, VERT and V read a side (C, P,
// CALL, PUT, or the ratio sides CS, PS) and then offsets, buying and selling in turn; a ratio
// side sells a second leg at 1.5 (CS) or 2 (PS) times the offset. Throws velkit::ValueError for
// a word it cannot read.
struct WidthLegs {
  double atm = 0;                   // the strike nearest `price`
  std::string mode = "STRADDLE";    // the last mode word read
  std::optional<double> put, call;  // the strikes of the last straddle width
  std::vector<Leg> legs;            // sorted
};
WidthLegs legsForWidths(const std::vector<std::string>& widths, const std::vector<double>& chain, double price);

// The spread text of the legs on option root `root` and `expiration` (YYYYMMDD):
// "ACTION 1 <OCC name><classSuffix>" for each leg, joined by blanks.
std::string spreadText(const std::vector<Leg>& legs, const std::string& root, const std::string& expiration,
                       const std::string& classSuffix);

}  // namespace quorvane::straddle
