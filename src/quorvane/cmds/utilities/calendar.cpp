/*
 * Answers a calendar question in one of four modes: trading days worked out from the exchange
 * calendar, or economic, earnings and IPO data fetched from Finnhub. run() first sorts the typed
 * words into mode, impact, symbol and dates, because a date may stand in first or second place,
 * then checks the range and hands it to the coroutine of the mode. These steps rewrite the same
 * members in turn, so their order matters. Bad dates and unknown modes answer an {"error": ...}
 * map, while stray words and unusable service data throw.
 */
#include <date/tz.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "quorvane/core/host_date.hpp"
#include "quorvane/clients/finnhub_calendar.hpp"
#include "quorvane/cmds/base.hpp"
#include "quorvane/cmds/service_reply.hpp"
#include "quorvane/core/trading_calendars.hpp"
#include "velkit/clock.hpp"
#include "velkit/datetext/daterange.hpp"
#include "velkit/datetext/isodate.hpp"
#include "velkit/errors.hpp"
#include "velkit/words.hpp"

namespace quorvane {

namespace {

using namespace date;

// Indexed by month number less one. The fixed English names keep the text independent of the
// host's locale.
const char* const kMonthNames[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};

// The longest range one request may ask for: a year, leap day included.
constexpr long long kMaxDays = 366;

Value errorResult(std::string message) { return Value{{"error", std::move(message)}}; }

// The zone of `name`, or null for a name the zone database does not hold.
const time_zone* findZone(const std::string& name) {
  // An empty name is answered without asking the zone database; for other unknown names
  // locate_zone throws, which is turned into null so that callers need only one test.
  if (name.empty()) return nullptr;
  try {
    return locate_zone(name);
  } catch (const std::runtime_error&) {
    return nullptr;
  }
}

// A strict YYYY-MM-DD date that exists, or nothing.
std::optional<year_month_day> readDate(const std::string& s) { return velkit::readIsoDate(s); }

// Days from `first` to `last`, both included; both are dates `readDate` takes.
long long dayCount(const std::string& first, const std::string& last) {
  // 2026-05-01 to 2026-05-10 gives 9 + 1 = 10. Both texts are dereferenced unchecked, so they must
  // have passed validation first.
  return (sys_days{*readDate(last)} - sys_days{*readDate(first)}).count() + 1;
}

// "%B %d": the full month name and the two-digit day.
std::string monthDayText(year_month_day d) {
  // 2026-07-03 gives "July 03".
  return fmt::format("{} {:02}", kMonthNames[static_cast<unsigned>(d.month()) - 1], static_cast<unsigned>(d.day()));
}

// "%H:%M" of an instant in a zone.
std::string timeOfDay(const time_zone* zone, sys_seconds t) {
  auto local = zone->to_local(t);
  // Subtracting the day's start leaves the time since local midnight. For 09:30 that is 570
  // minutes, split into 570 / 60 = 9 and 570 % 60 = 30; seconds are dropped.
  auto tod = local - floor<days>(local);
  auto mins = std::chrono::duration_cast<std::chrono::minutes>(tod).count();
  return fmt::format("{:02}:{:02}", mins / 60, mins % 60);
}

// A UTC time "YYYY-MM-DD HH:MM:SS" (trailing "Z"s ignored) in the user's zone as
// "%Y-%m-%dT%H:%M:%S%z"; the text itself when it does not read or the zone is unknown.
std::string _convert_utc_to_local(const std::string& utc_time_str, const std::string& userZoneName) {
  std::string s = utc_time_str;
  while (!s.empty() && s.back() == 'Z') s.pop_back();
  // Nineteen characters with a blank at index 10 is the exact shape of "2026-05-01 12:30:00", so
  // both substr calls below stay in range.
  if (s.size() != 19 || s[10] != ' ') return utc_time_str;
  auto d = readDate(s.substr(0, 10));
  auto tod = velkit::readTimeOfDay(std::string_view(s).substr(11));
  // The day is tested before the date and time are added up and converted, so a day outside the
  // supported range comes back as plain text.
  if (!d || !tod || !velkit::supportedDay(*d)) return utc_time_str;
  const time_zone* zone = findZone(userZoneName);
  if (!zone) return utc_time_str;
  sys_seconds t = sys_days{*d} + *tod;
  // For America/New_York, 2026-05-01 12:30:00 UTC becomes "2026-05-01T08:30:00-0400".
  return date::format("%Y-%m-%dT%H:%M:%S%z", make_zoned(zone, t));
}

}  // namespace

// The members are filled by position from the typed words, so until run() has sorted them `symbol`
// may hold an impact word or a date, and `mode` may hold a date.
struct IOpCalendar : IOp {
  static constexpr const char* doc = R"(Financial calendar command with multiple modes.

    Modes:
        trading   - NYSE trading days and market hours (default)
        econ      - Economic calendar with impact levels (high/medium/low)
        earnings  - Corporate earnings announcements
        ipo       - Upcoming IPOs

    Usage:
        calendar [mode] [filter] [from] [to]

    Parameters:
        mode: trading (default), econ, earnings, ipo
        filter: For econ mode only: high, medium, or low (filters by impact)
        from: Start date YYYY-MM-DD (default: today)
        to: End date YYYY-MM-DD (default: today + 7 days)

    Examples:
        calendar                                    # trading calendar, next 7 days
        calendar trading                            # explicit trading mode
        calendar econ                               # all economic events, 7 days
        calendar econ high                          # only high-impact events
        calendar econ medium                        # only medium-impact events
        calendar econ low                           # only low-impact events
        calendar econ high 2026-05-01               # high-impact, single day
        calendar econ high 2026-05-01 2026-05-10    # high-impact, date range
        calendar earnings                           # all earnings, 7 days
        calendar earnings GOOGL                     # GOOGL earnings only
        calendar ipo                                # IPO calendar
        calendar 2026-05-01                         # single day (auto-detected as date)
        calendar 2026-05-01 2026-05-10              # date range (auto-detected)
    )";

  std::vector<std::string> args;
  std::string mode;
  std::string from_;
  std::string to_;
  std::string symbol;
  std::optional<std::string> impact;
  clients::ServiceRunPtr services_;  // this run's use of the calendar service

  std::vector<DArg> argmap() override {
    return {
        velkit::arg("mode", mode, {.deflt = std::string("trading"), .desc = "trading (default) | econ | earnings | ipo"}),
        velkit::arg("symbol", symbol, {.deflt = std::string(), .desc = "Stock symbol (earnings only)"}),
        velkit::arg("from_", from_, {.deflt = std::string(), .desc = "Start date YYYY-MM-DD"}),
        velkit::arg("to_", to_, {.deflt = std::string(), .desc = "End date YYYY-MM-DD"}),
    };
  }

  asio::awaitable<Value> run() override {
    // Must be set before a service mode is reached, since _fetch_finnhub passes it on.
    services_ = serviceRun(*state);
    impact.reset();
    // The impact word is typed second and so lands in `symbol`. Moving it out keeps the later
    // steps from taking it for a stray word.
    if (mode == "econ" && (symbol == "high" || symbol == "medium" || symbol == "low")) {
      impact = symbol;
      symbol.clear();
    }
    // A word that begins with a digit is meant as a date: one that names no day says so.
    if (looksLikeDate(mode))
      if (auto m = _validate_date(mode, "%Y-%m-%d")) co_return errorResult(*m);
    std::vector<std::string> unused;  // typed words no form reads
    // _validate_date returns a message for a bad date and nothing for a good one, so the negation
    // means that the word is a valid date.
    bool firstIsDate = !mode.empty() && !_validate_date(mode, "%Y-%m-%d");
    if (firstIsDate) {
      // Words after two leading dates have no meaning. They are noted before `from_` and `to_` are
      // overwritten, so that they can be named in the error.
      for (const auto* w : {&from_, &to_})
        if (!w->empty()) unused.push_back(*w);
      from_ = mode;
      to_.clear();
      mode = "trading";
    }
    // A date in second place: the last day after a date in first place, else the first day
    // (the third word then the last).
    if (!symbol.empty() && !_validate_date(symbol, "%Y-%m-%d")) {
      // For "calendar 2026-05-01 2026-05-10" the first date has already moved from `mode` to
      // `from_`, and the second, which landed in `symbol`, becomes the last day.
      if (firstIsDate) {
        to_ = symbol;
      } else {
        if (!to_.empty()) unused.push_back(to_);
        // For "calendar econ 2026-05-01 2026-05-10" the dates landed in `symbol` and `from_`, one
        // place too early. `to_` has to take its value before `from_` is overwritten.
        to_ = from_;
        from_ = symbol;
      }
      symbol.clear();
    }
    std::string workMode = mode.empty() ? "trading" : velkit::lower(mode);
    // Only earnings reads a symbol; econ's impact word was taken above.
    if (!symbol.empty() && workMode != "earnings" && isMode(workMode)) {
      // Valid dates were moved out of `symbol` above, so a word starting with a digit is a bad
      // date here and the message exists. "calendar econ 2026-02-30" ends this way.
      if (looksLikeDate(symbol)) co_return errorResult(*_validate_date(symbol, "%Y-%m-%d"));
      // Put at the front because this word was typed before the others, so the error lists the
      // words in typed order. An unknown mode skips this step, and its symbol is not reported as
      // stray.
      unused.insert(unused.begin(), symbol);
    }
    if (!unused.empty())
      throw velkit::ArgumentError("unexpected words for calendar " + workMode + ": " + velkit::joinWords(unused));
    std::optional<std::string> workSymbol;
    if (!symbol.empty()) workSymbol = velkit::upper(symbol);

    auto [first, last, message] = _parse_dates(from_, to_);
    if (message) co_return errorResult(*message);
    // Comparing as text is enough: in the fixed-width YYYY-MM-DD form, text order is date order.
    // Equal days are allowed.
    if (first > last) co_return errorResult("Invalid date range: 'from' must be before 'to'");
    // Follows the order check, so the count is at least 1. 2026-01-01 to 2027-01-01 counts 366
    // days and is just allowed.
    if (auto days = dayCount(first, last); days > kMaxDays)
      co_return errorResult(fmt::format("Date range too long: {} days; at most {}", days, kMaxDays));

    spdlog::info("[calendar] mode={}, symbol={}, from={}, to={}", workMode, workSymbol.value_or("None"), first, last);

    if (workMode == "trading") co_return co_await _trading(first, last);
    if (workMode == "earnings") co_return co_await _earnings(first, last, workSymbol);
    if (workMode == "econ") co_return co_await _econ(first, last, impact);
    if (workMode == "ipo") co_return co_await _ipo(first, last);
    co_return errorResult("Unknown mode: " + workMode + ". Use: trading, econ, earnings, ipo");
  }

  static bool isMode(const std::string& m) { return m == "trading" || m == "econ" || m == "earnings" || m == "ipo"; }
  static bool looksLikeDate(const std::string& w) { return !w.empty() && w[0] >= '0' && w[0] <= '9'; }

  // (first day, last day, message): the defaults today..today+7 (host clock), a single day
  // when only the first is given, or a message with both days empty.
  std::tuple<std::string, std::string, std::optional<std::string>> _parse_dates(const std::string& from_arg,
                                                                                const std::string& to_arg) {
    auto today = hostMidnight();
    if (from_arg.empty()) {
      // Today plus seven with both ends included covers eight calendar days.
      if (to_arg.empty()) return {velkit::isoDateText(year_month_day{today}), velkit::isoDateText(year_month_day{today + days{7}}), std::nullopt};
      // A last day without a first one has no default to pair with, so it is refused.
      return {"", "", std::string("Invalid date combination")};
    }
    if (auto m = _validate_date(from_arg, "%Y-%m-%d")) return {"", "", m};
    if (to_arg.empty()) return {from_arg, from_arg, std::nullopt};
    if (auto m = _validate_date(to_arg, "%Y-%m-%d")) return {"", "", m};
    return {from_arg, to_arg, std::nullopt};
  }

  // Nothing when `date_str` is a strict YYYY-MM-DD date that exists, else the message.
  std::optional<std::string> _validate_date(const std::string& date_str, const std::string& /*fmt*/) {
    if (readDate(date_str)) return std::nullopt;
    return "Invalid date: " + date_str + ". Use YYYY-MM-DD.";
  }

  // ---- trading days of the exchange calendar

  asio::awaitable<Value> _trading(std::string from, std::string to) {
    std::string exchange = state->services.calendarExchange;
    std::string userZoneName = state->services.userTimezone;
    // A pointer, because the lookup happens inside the try block and the calendar is used after
    // it.
    const TradingCalendar* calendar = nullptr;
    try {
      calendar = &state->tradingCalendars().get(exchange);
    } catch (const std::exception& e) {
      co_return errorResult("Unknown exchange: " + exchange + ". " + e.what());
    }
    const std::string& zoneName = calendar->zoneName();
    const time_zone* exchangeZone = calendar->zone();
    // When both zone names are equal, the user's times would only repeat the exchange's, so they
    // are left out and the zone is not looked up a second time.
    bool showUser = userZoneName != zoneName;
    const time_zone* userZone = showUser ? findZone(userZoneName) : exchangeZone;
    if (!userZone) co_return errorResult("Unknown time zone: " + userZoneName);

    auto first = *readDate(from), last = *readDate(to);
    // Both ends are tested before the schedule is asked for, so a range outside the calendar
    // answers with the covered days.
    if (!calendar->covers(first) || !calendar->covers(last))
      co_return errorResult(fmt::format("Dates outside the {} calendar: it covers {}", exchange,
                                        TradingCalendar::coveredDaysText()));
    auto schedule = calendar->schedule(first, last);
    // The values point into `schedule`, which must stay alive and unchanged while this map is
    // used.
    std::unordered_map<int, const ExchangeSession*> sessions;  // by day number
    sessions.reserve(schedule.size());
    for (const auto& s : schedule) sessions.emplace(sys_days{s.day}.time_since_epoch().count(), &s);
    const auto& holidaysList = calendar->holidays();
    std::unordered_set<int> holidaySet;
    holidaySet.reserve(holidaysList.size());
    for (auto h : holidaysList) holidaySet.insert(sys_days{h}.time_since_epoch().count());

    Value days = Value::array();
    // Steps through every day, both ends included, so closed days get a record too. The local
    // array `days` hides the type of that name, which is why the step is written date::days.
    for (sys_days d{first}; d <= sys_days{last}; d += date::days{1}) {
      int key = d.time_since_epoch().count();
      auto session = sessions.find(key);
      bool trading = session != sessions.end();
      Value rec = Value::object();
      rec["date"] = velkit::isoDateText(year_month_day{d});
      rec["is_trading_day"] = trading;
      if (trading) {
        const ExchangeSession& s = *session->second;
        rec["market_open"] = timeOfDay(exchangeZone, s.open);
        rec["market_close"] = timeOfDay(exchangeZone, s.close);
        if (showUser) {
          rec["market_open_user"] = timeOfDay(userZone, s.open);
          rec["market_close_user"] = timeOfDay(userZone, s.close);
        }
        // Both break times are optional, and they are dereferenced below only after this test has
        // found both present.
        bool hasBreak = calendar->hasBreaks() && s.breakStart && s.breakEnd;
        rec["has_break"] = hasBreak;
        if (hasBreak) {
          rec["break_start"] = timeOfDay(exchangeZone, *s.breakStart);
          rec["break_end"] = timeOfDay(exchangeZone, *s.breakEnd);
        }
      } else if (holidaySet.contains(key)) {
        // Set only for a closed day on the holiday list; another closed day, such as an ordinary
        // weekend, shows just "is_trading_day" as false.
        rec["is_holiday"] = true;
      }
      days.push_back(std::move(rec));
    }
    Value inRange = _get_holidays_in_range(*calendar, from, to);
    // Counted from the host's today and not from the requested range, so it can name a day outside
    // "from" and "to".
    Value next = _get_next_holiday(holidaysList);

    Value out = Value::object();
    out["mode"] = "trading";
    out["exchange"] = exchange;
    out["timezone"] = zoneName;
    out["timezone_user"] = userZoneName;
    out["from"] = from;
    out["to"] = to;
    out["days"] = std::move(days);
    out["next_holiday"] = std::move(next);
    // The key is left out when the range holds no holiday, so readers must not expect an empty
    // list.
    if (!inRange.empty()) out["holidays"] = std::move(inRange);
    co_return out;
  }

  // Holiday entries {"date", "name"} of the calendar between the two days, both included.
  Value _get_holidays_in_range(const TradingCalendar& calendar, const std::string& from, const std::string& to) {
    auto first = *readDate(from), last = *readDate(to);
    Value out = Value::array();
    // The calendar supplies dates only, so "name" is the month and day, not the title of the
    // holiday.
    for (auto h : calendar.holidays())
      if (first <= h && h <= last) out.push_back(Value{{"date", velkit::isoDateText(h)}, {"name", monthDayText(h)}});
    return out;
  }

  // The first holiday after the host's today, with its distance in days; null when none.
  Value _get_next_holiday(const std::vector<year_month_day>& holidays_list) {
    auto today = hostMidnight();
    // Stops at the first later day, which is the nearest one as long as the list is in ascending
    // order. Today itself is skipped; from 2026-07-01, a holiday on 2026-07-03 gives "days_until"
    // 2.
    for (auto h : holidays_list) {
      local_days day{h};
      if (day > today)
        return Value{{"date", velkit::isoDateText(h)}, {"name", monthDayText(h)}, {"days_until", (day - today).count()}};
    }
    return nullptr;
  }

  // ---- calendar service modes

  // The service's answer, or {"error": reason} for a failed request; an unreadable answer fails
  // the command.
  asio::awaitable<Value> _fetch_finnhub(std::string endpoint, clients::Query params) {
    auto fetch = clients::fetchFinnhubCalendar(services_, std::move(endpoint), std::move(params));
    // Decides which failures come back in `reply.failure` and become an error map; an unreadable
    // answer is the one kind excluded.
    auto answered = [](const clients::ServiceError& e) { return e.kind != clients::ServiceFailure::Unreadable; };
    auto asking = askService(std::move(fetch), answered);
    auto reply = co_await std::move(asking);
    if (reply.failure) co_return errorResult(reply.failure->what());
    co_return std::move(*reply.value);
  }

  asio::awaitable<Value> _econ(std::string from, std::string to, std::optional<std::string> impactFilter) {
    clients::Query q{{"from", from}, {"to", to}};
    Value answer = co_await _fetch_finnhub(std::string("economic"), std::move(q));
    if (answer.is_null()) throw velkit::ValueError("calendar service answered nothing for \"economic\"");
    // Also the way out for the error map of a failed request, which has no such key and goes to
    // the user unchanged.
    if (!answer.contains("economicCalendar")) co_return answer;
    const Value& events = answer["economicCalendar"];
    // These kinds cannot stand for a list of events and fail the command; an object or a text is
    // let through and ends as an empty list.
    if (events.is_null() || events.is_number() || events.is_boolean())
      throw velkit::ValueError("calendar service \"economicCalendar\" is not a list");
    // Holds copies of the events, so the original list can be replaced further down although
    // `events` refers to it.
    Value kept = Value::array();
    if (events.is_array()) {
      bool filter = impactFilter && !impactFilter->empty();
      for (const auto& e : events) {
        if (!e.is_object()) continue;
        if (filter) {
          auto it = e.find("impact");
          // With a filter set, the impact must match the word exactly, and an event that carries
          // no impact is dropped.
          if (it == e.end() || !(*it == Value(*impactFilter))) continue;
        }
        kept.push_back(e);
      }
    }
    for (auto& e : kept) {
      auto it = e.find("time");
      // An event without a time is kept as it is and gets no "timeLocal".
      if (it == e.end()) continue;
      if (!it->is_string()) throw velkit::ValueError("calendar service event \"time\" is not a text");
      // The service's time is taken as UTC and marked so: "2026-05-01 12:30:00" gets a trailing
      // "Z". The conversion strips it again, and a time it cannot read appears unchanged in
      // "timeLocal".
      std::string time = it->get<std::string>() + "Z";
      *it = time;
      e["timeLocal"] = _convert_utc_to_local(time, state->services.userTimezone);
    }
    answer["economicCalendar"] = std::move(kept);
    // Present in the answer even without a filter, then as null, so a reader can tell an
    // unfiltered list from a filtered one.
    answer["impactFilter"] = impactFilter ? Value(*impactFilter) : Value(nullptr);
    co_return answer;
  }

  asio::awaitable<Value> _earnings(std::string from, std::string to, std::optional<std::string> sym) {
    clients::Query q{{"from", from}, {"to", to}};
    // Without a symbol the parameter is not sent at all, and the request is limited by the dates
    // alone.
    if (sym && !sym->empty()) q.emplace_back("symbol", velkit::upper(*sym));
    co_return co_await _fetch_finnhub(std::string("earnings"), std::move(q));
  }

  // Passes the service's answer, or its error map, on as received; the dates are the only
  // selection.
  asio::awaitable<Value> _ipo(std::string from, std::string to) {
    clients::Query q{{"from", from}, {"to", to}};
    co_return co_await _fetch_finnhub(std::string("ipo"), std::move(q));
  }
};

}  // namespace quorvane

QUORVANE_COMMAND(utilities, calendar, IOpCalendar, "calendar")
