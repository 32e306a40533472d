#include "quorvane/cmds/bars.hpp"

#include <date/date.h>
#include <date/tz.h>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "quorvane/core/market_calendar.hpp"
#include "velkit/datetext/daterange.hpp"
#include "velkit/errors.hpp"

namespace quorvane {

// Whole days up to 365 as "N D", longer spans as whole years "N Y".
std::string calcDuration(long long backDays) {
  if (backDays <= 365) return fmt::format("{} D", backDays);
  return fmt::format("{} Y", static_cast<long long>(std::ceil(backDays / 365.0)));
}

long long mostBarsBack(long long barSeconds, TimePoint now) {
  const auto first = velkit::firstSupportedMoment();
  if (now <= first || barSeconds <= 0) return 0;
  const long long room = std::chrono::duration_cast<date::days>(now - first).count();
  const long long days = room <= 365 ? room : room / 365 * 365;  // past a year the span is whole years
  return days * 86400 / barSeconds;
}

void requireBarsWithinSupportedDates(const std::string& field, long long count, long long barSeconds, TimePoint now) {
  const long long most = mostBarsBack(barSeconds, now);
  if (count <= most) return;
  throw velkit::ValueError(fmt::format(
      "invalid value for {}: '{}' (that many bars back from {} reach before the supported dates {}; at most {})", field,
      count, date::format("%F", easternToday(now)), velkit::supportedDaysText(), most));
}

// The bar table: one row per bar, columns as the broker's bar record; intraday times carry the
// exchange zone, daily bars are dates. Numeric columns of whole numbers become integers.
velkit::Table barTable(const std::vector<BarData>& bars) {
  static const date::time_zone* exchangeZone = date::locate_zone(kMarketZone);
  velkit::Column when, open, high, low, close, volume, average, barCount;
  for (const auto& b : bars) {
    if (b.daily) when.emplace_back(easternToday(b.date));
    else
      when.emplace_back(velkit::Timestamp::zoned(date::floor<velkit::Micros>(b.date), exchangeZone));
    open.emplace_back(b.open);
    high.emplace_back(b.high);
    low.emplace_back(b.low);
    close.emplace_back(b.close);
    volume.emplace_back(b.volume);
    average.emplace_back(b.average);
    barCount.emplace_back(static_cast<std::int64_t>(b.barCount));
  }
  velkit::Table t;
  for (auto& [name, col] : std::initializer_list<std::pair<const char*, velkit::Column*>>{
           {"date", &when}, {"open", &open}, {"high", &high}, {"low", &low}, {"close", &close},
           {"volume", &volume}, {"average", &average}, {"barCount", &barCount}}) {
    bool whole = std::all_of(col->begin(), col->end(), [](const velkit::Cell& c) {
      auto* x = std::get_if<double>(&c);
      return !x || (std::isfinite(*x) && std::trunc(*x) == *x && std::fabs(*x) < 9e15);
    });
    if (whole)
      col->transform([](const velkit::Cell& c) -> velkit::Cell {
        if (auto* x = std::get_if<double>(&c)) return static_cast<std::int64_t>(*x);
        return c;
      });
    t.setColumn(name, std::move(*col));
  }
  return t;
}

// Drops the zone of the "date" column, keeping each wall-clock time; a table whose "date" is
// missing or holds anything but zoned times is left as it is.
velkit::Table& stripTz(velkit::Table& df) {
  if (!df.has("date")) return df;
  const auto& col = df["date"];
  bool zoned = std::all_of(col.begin(), col.end(), [](const velkit::Cell& c) {
    auto* t = std::get_if<velkit::Timestamp>(&c);
    return t && t->hasZone();
  });
  if (zoned) df.apply("date", [](const velkit::Cell& c) { return std::get<velkit::Timestamp>(c).withoutZone(); });
  return df;
}

}  // namespace quorvane
