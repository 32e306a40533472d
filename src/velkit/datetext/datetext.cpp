/*
 * Reads a typed date and time into a local time with microseconds, applying no zone.
 * `readDateTime` lowercases the text, splits it into tokens and has `readToken` record what each
 * one says in a single `Reading`. Numbers standing alone are kept aside until every token is read,
 * because their meaning depends on the other parts. Date parts still missing then come from
 * `today`, missing time parts become zero, and the whole is checked. Text that cannot be placed
 * ends in a ValueError through `fail`.
 */
#include "velkit/datetext/datetext.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "velkit/datetext/daterange.hpp"
#include "velkit/errors.hpp"
#include "velkit/words.hpp"

namespace velkit {

namespace {

using std::chrono::microseconds;

// In calendar order, since the index plus one is the month number, and in lower case to match the
// lowered text.
constexpr std::array<std::string_view, 12> kMonths = {"january", "february", "march",     "april",   "may",      "june",
                                                       "july",    "august",   "september", "october", "november", "december"};
// Sunday comes first so that the index equals `date::weekday::c_encoding()`, which `readDateTime`
// compares it with.
constexpr std::array<std::string_view, 7> kWeekdays = {"sunday",   "monday", "tuesday", "wednesday",
                                                       "thursday", "friday", "saturday"};
// Zone names a reader might type; any of them is refused as a zone rather than as an unknown word.
constexpr std::array<std::string_view, 18> kZoneWords = {"utc", "gmt", "z",   "et",  "est", "edt", "ct",  "cst", "cdt",
                                                         "mt",  "mst", "mdt", "pt",  "pst", "pdt", "bst", "cet", "cest"};
constexpr std::array<std::string_view, 4> kFillers = {"at", "on", "of", "the"};
constexpr std::array<std::string_view, 10> kRelative = {"now",  "today", "tomorrow", "yesterday", "next",
                                                        "last", "ago",   "in",       "noon",      "midnight"};

[[noreturn]] void fail(const std::string& why) { throw ValueError(why); }

int number(std::string_view s) {
  // Nine digits stay below one billion and fit an int; a tenth could overflow it. Callers pass
  // digits only, as the loop does not check them.
  if (s.size() > 9) fail("number too long: '" + std::string(s) + "'");
  int v = 0;
  for (char c : s) v = v * 10 + (c - '0');
  return v;
}

// A month name or its abbreviation of three letters or more ("sep", "sept"): 1 to 12.
std::optional<unsigned> monthOf(std::string_view w) {
  // Two letters would be ambiguous, as "ma" starts both march and may; from three letters on, only
  // one month can match.
  if (w.size() < 3) return std::nullopt;
  for (unsigned i = 0; i < kMonths.size(); ++i)
    if (kMonths[i].substr(0, w.size()) == w) return i + 1;
  return std::nullopt;
}

std::optional<unsigned> weekdayOf(std::string_view w) {
  if (w.size() < 3) return std::nullopt;
  for (unsigned i = 0; i < kWeekdays.size(); ++i)
    if (kWeekdays[i].substr(0, w.size()) == w) return i;
  return std::nullopt;
}

// "am"/"pm" (also "a.m."): false for am, true for pm.
std::optional<bool> meridiemOf(std::string_view w) {
  if (w == "am" || w == "a.m." || w == "a.m") return false;
  if (w == "pm" || w == "p.m." || w == "p.m") return true;
  return std::nullopt;
}

template <std::size_t N>
bool among(const std::array<std::string_view, N>& words, std::string_view w) {
  return std::find(words.begin(), words.end(), w) != words.end();
}

[[noreturn]] void zoneRefused(std::string_view what) {
  fail("zone or offset '" + std::string(what) + "' not accepted: times are US/Eastern");
}

// The parts read so far.
struct Reading {
  // An unset part means the text did not give it, which is how the setters below notice a part
  // given twice.
  std::optional<int> year;
  std::optional<unsigned> month, day, weekday;
  std::optional<int> hour, minute, second, micros;
  std::optional<bool> pm;
  // Once set, a lone one- or two-digit number is no longer taken as a day or year, but a
  // four-digit year may still follow, as in "4/15 2025".
  bool numericDate = false;
  bool yearTwoDigits = false;
  std::vector<std::string> looseNumbers;  // numbers not yet placed, in order
  int token = 0;                          // the token being read
  int looseAt = -1;                       // the token of the last loose number

  void setYear(std::string_view digits) {
    if (year) fail("two years given");
    year = number(digits);
    // Taken from the digits as written, not from the value: "25" is later moved to a nearby
    // century, while "0025" stays the year 25 and is refused.
    yearTwoDigits = digits.size() <= 2;
  }
  void setDay(int d) {
    if (day) fail("two days given");
    // Only the general limit; whether the month has such a day is checked once year and month are
    // known.
    if (d < 1 || d > 31) fail("no day " + std::to_string(d) + " in a month (1 to 31)");
    day = static_cast<unsigned>(d);
  }
  void setMonth(unsigned m) {
    if (month) fail("two months given");
    if (m < 1 || m > 12) fail("no month " + std::to_string(m) + " (1 to 12)");
    month = m;
  }
};

// "H:MM", "H:MM:SS" or "H:MM:SS.ffffff", then possibly am/pm; an attached zone or offset is refused.
void readTime(std::string_view tok, Reading& r) {
  if (r.hour) fail("two times given");
  std::size_t i = 0;
  std::vector<std::string_view> parts;
  std::size_t from = 0;
  // Collects the digit groups between colons and stops at the first other character, so
  // "16:05:30.25" gives 16, 05 and 30 with `i` on the dot.
  while (i < tok.size() && (std::isdigit(static_cast<unsigned char>(tok[i])) || tok[i] == ':')) {
    if (tok[i] == ':') {
      parts.push_back(tok.substr(from, i - from));
      from = i + 1;
    }
    ++i;
  }
  parts.push_back(tok.substr(from, i - from));
  std::string_view fraction;
  // A fraction counts only after seconds and with a digit behind the dot; "10:30.5" leaves ".5" in
  // `rest` and is refused as unreadable.
  if (parts.size() == 3 && i < tok.size() && tok[i] == '.' && i + 1 < tok.size() &&
      std::isdigit(static_cast<unsigned char>(tok[i + 1]))) {
    std::size_t f = ++i;
    while (i < tok.size() && std::isdigit(static_cast<unsigned char>(tok[i]))) ++i;
    fraction = tok.substr(f, i - f);
  }
  std::string_view rest = tok.substr(i);
  // The hour may have one digit, but minutes and seconds need two: "9:05" passes and "9:5" does
  // not. Values such as 25:70 get through here and are refused in `readDateTime`.
  if (parts.size() > 3 || !std::all_of(parts.begin(), parts.end(), [](auto p) { return plainDigits(p) && p.size() <= 2; }) ||
      (parts.size() > 1 && std::any_of(parts.begin() + 1, parts.end(), [](auto p) { return p.size() != 2; })))
    fail("unreadable time '" + std::string(tok) + "'");
  if (!rest.empty()) {
    if (rest[0] == '+' || rest[0] == '-' || rest == "z") zoneRefused(rest);
    auto m = meridiemOf(rest);
    if (!m) fail("unreadable time '" + std::string(tok) + "'");
    r.pm = *m;
  }
  r.hour = number(parts[0]);
  r.minute = number(parts[1]);
  if (parts.size() == 3) r.second = number(parts[2]);
  if (!fraction.empty()) {
    // Digits are millionths once padded on the right: "25" becomes "250000", a quarter of a
    // second. Those past the sixth are cut, not rounded.
    std::string us(fraction.substr(0, 6));
    us.resize(6, '0');
    r.micros = number(us);
  }
}

// Two or three numeric parts separated by "/", "-" or ".": month first, unless the first part is a
// year (four digits, or above 31); a month above 12 beside a day that fits is read as the day.
void readNumericDate(const std::vector<std::string_view>& parts, Reading& r) {
  if (r.numericDate || r.month) fail("two dates given");
  r.numericDate = true;
  auto first = parts[0];
  // "2025/4" also lands here and leaves the day unset, to be filled from `today`.
  if (first.size() == 4 || number(first) > 31) {
    r.setYear(first);
    r.setMonth(static_cast<unsigned>(number(parts[1])));
    if (parts.size() == 3) r.setDay(number(parts[2]));
    return;
  }
  int m = number(parts[0]), d = number(parts[1]);
  if (parts.size() == 2 && parts[1].size() == 4) {  // month/year
    r.setMonth(static_cast<unsigned>(m));
    r.setYear(parts[1]);
    return;
  }
  // "15/4" becomes 15 April, while "4/5" stays 5 April. "15/13" is not swapped, and `setMonth`
  // refuses it.
  if (m > 12 && d <= 12) std::swap(m, d);
  r.setMonth(static_cast<unsigned>(m));
  r.setDay(d);
  if (parts.size() == 3) r.setYear(parts[2]);
}

std::vector<std::string_view> splitOn(std::string_view s, std::string_view seps) {
  std::vector<std::string_view> out;
  std::size_t from = 0;
  // Runs one step past the end so that the last piece is added too. Neighbouring separators give
  // empty pieces, which callers have to tolerate.
  for (std::size_t i = 0; i <= s.size(); ++i)
    if (i == s.size() || seps.find(s[i]) != std::string_view::npos) {
      out.push_back(s.substr(from, i - from));
      from = i + 1;
    }
  return out;
}

void readToken(std::string_view tok, Reading& r);

// A word: month, weekday, am/pm or a filler word; a zone name is refused, anything else unknown.
void readWord(std::string_view w, Reading& r) {
  std::string_view bare = w;
  // "a.m." keeps its dot because `meridiemOf` knows it in that form.
  if (bare.size() > 1 && bare.back() == '.' && !meridiemOf(bare)) bare.remove_suffix(1);  // "Sept."
  if (auto m = meridiemOf(bare)) {
    if (r.pm) fail("two am/pm given");
    r.pm = *m;
    // The number must be in the token directly before. In "9 april pm" the 9 stays a day, and the
    // am/pm without an hour fails later.
    if (!r.hour && r.looseAt >= 0 && r.looseAt == r.token - 1 && !r.looseNumbers.empty()) {
      // "9 pm": the number just before is the hour
      if (r.looseNumbers.back().size() > 2) fail("unreadable hour '" + r.looseNumbers.back() + "'");
      r.hour = number(r.looseNumbers.back());
      r.minute = 0;
      r.looseNumbers.pop_back();
      r.looseAt = -1;
    }
  } else if (auto mo = monthOf(bare)) {
    r.setMonth(*mo);
  } else if (auto wd = weekdayOf(bare)) {
    if (r.weekday) fail("two weekdays given");
    r.weekday = *wd;
  } else if (among(kFillers, bare)) {
  } else if (among(kRelative, bare)) {
    fail("relative word '" + std::string(w) + "' not read: give the date");
  } else if (among(kZoneWords, bare) || bare.find('/') != std::string_view::npos) {
    // A slash marks names such as "america/new_york"; month words with a slash were already split
    // in `readToken`.
    zoneRefused(w);
  } else {
    fail("unknown word '" + std::string(w) + "'");
  }
}

void readToken(std::string_view tok, Reading& r) {
  if (tok.empty() || tok == "-" || tok == "/") return;
  unsigned char c0 = static_cast<unsigned char>(tok[0]);
  // An offset standing apart from the time, such as "-04:00", arrives as its own token.
  if ((tok[0] == '+' || tok[0] == '-') && tok.size() > 1 && std::isdigit(static_cast<unsigned char>(tok[1])))
    zoneRefused(tok);
  if (std::isdigit(c0)) {
    // An ISO date and time in one word: "2025-04-15T16:00".
    if (auto t = tok.find('t'); t != std::string_view::npos && t > 0 && t + 1 < tok.size() &&
                                std::isdigit(static_cast<unsigned char>(tok[t - 1])) &&
                                std::isdigit(static_cast<unsigned char>(tok[t + 1]))) {
      // Needing a digit on both sides of the "t" keeps "15th" whole. Both halves count as the same
      // token.
      readToken(tok.substr(0, t), r);
      readToken(tok.substr(t + 1), r);
      return;
    }
    if (tok.find(':') != std::string_view::npos) return readTime(tok, r);
    std::size_t digits = 0;
    while (digits < tok.size() && std::isdigit(static_cast<unsigned char>(tok[digits]))) ++digits;
    if (digits == tok.size()) {
      // Not decided yet: the 9 may turn out to be an hour ("9 pm") or a day ("9 april").
      r.looseNumbers.emplace_back(tok);
      r.looseAt = r.token;
      return;
    }
    std::string_view suffix = tok.substr(digits);
    if (suffix == "st" || suffix == "nd" || suffix == "rd" || suffix == "th") {  // "15th"
      r.setDay(number(tok.substr(0, digits)));
      return;
    }
    if (auto m = meridiemOf(suffix)) {  // "9am"
      if (r.hour) fail("two times given");
      if (r.pm) fail("two am/pm given");
      r.hour = number(tok.substr(0, digits));
      r.minute = 0;
      r.pm = *m;
      return;
    }
    if (suffix[0] == '/' || suffix[0] == '-' || suffix[0] == '.') {
      char sep = suffix[0];
      // Splits at the first separator's kind only. "2025-04-15" gives three numbers for
      // `readNumericDate`; the pieces of "15-apr-2025" go back through `readToken` one by one.
      auto parts = splitOn(tok, std::string_view(&sep, 1));
      if (parts.size() <= 3 && std::all_of(parts.begin(), parts.end(), [](auto p) { return plainDigits(p) && p.size() <= 4; }))
        return readNumericDate(parts, r);
      for (auto p : parts) readToken(p, r);  // "15-apr-2025"
      return;
    }
    fail("unreadable '" + std::string(tok) + "'");
  }
  if (std::isalpha(c0)) {
    // The first three letters must name a month, so a zone name with a slash goes on to `readWord`
    // and is refused there.
    if (tok.find_first_of("-/") != std::string_view::npos && monthOf(tok.substr(0, 3))) {  // "apr-15-2025"
      for (auto p : splitOn(tok, "-/")) readToken(p, r);
      return;
    }
    return readWord(tok, r);
  }
  fail("unreadable '" + std::string(tok) + "'");
}

// Places the numbers that stood alone: eight digits are YYYYMMDD; four digits are a year; one or
// two digits a day, then a two-digit year after a named month and day.
void placeLooseNumbers(Reading& r) {
  // Text order decides: in "15 apr 25" the 15 becomes the day and the 25 the year, and "25 apr 15"
  // gives the reverse.
  for (const auto& n : r.looseNumbers) {
    // Eight digits are a whole date, so they are accepted only while no other date part is set.
    if (n.size() == 8 && !r.year && !r.month && !r.day) {
      r.setYear(std::string_view(n).substr(0, 4));
      r.setMonth(static_cast<unsigned>(number(std::string_view(n).substr(4, 2))));
      r.setDay(number(std::string_view(n).substr(6, 2)));
    } else if (n.size() == 4) {
      r.setYear(n);
    } else if (n.size() <= 2 && !r.day && !r.numericDate) {
      r.setDay(number(n));
    } else if (n.size() <= 2 && r.day && r.month && !r.year && !r.numericDate) {
      r.setYear(n);
    } else {
      fail("unexpected number '" + n + "'");
    }
  }
}

// A two-digit year is the one within 50 years of today's.
int fullYear(int y, int thisYear) {
  // With 2025 as this year, 74 gives 2074, but 75 gives 2075, which is 50 ahead and drops to 1975.
  // With 2080, 10 gives 2010, too far back, and rises to 2110.
  int century = thisYear / 100 * 100;
  y += century;
  if (y >= thisYear + 50) y -= 100;
  else if (y < thisYear - 50) y += 100;
  return y;
}

}  // namespace

date::local_time<microseconds> readDateTime(std::string_view text, date::year_month_day today) {
  // Any real date and time fits well within this; a bound keeps the work per text small.
  if (text.size() > kMaxDateTextLength)
    fail("date text too long (" + std::to_string(text.size()) + " characters; at most " +
         std::to_string(kMaxDateTextLength) + ")");
  std::string lowered(text);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(), [](unsigned char c) { return std::tolower(c); });
  Reading r;
  // Commas separate like spaces, so "april 15, 2025" has an empty piece, which is skipped and not
  // counted as a token.
  for (auto tok : splitOn(lowered, " \t,"))
    if (!tok.empty()) {
      readToken(tok, r);
      ++r.token;
    }
  placeLooseNumbers(r);
  // A weekday never picks a date; it only confirms one, so it needs a day from the text.
  if (r.weekday && !r.day) fail("a weekday alone names no date");
  if (!r.year && !r.month && !r.day && !r.hour) fail("no date or time in '" + std::string(text) + "'");

  int thisYear = static_cast<int>(today.year());
  int y = r.year ? (r.yearTwoDigits ? fullYear(*r.year, thisYear) : *r.year) : thisYear;
  // "16:00" alone means today at that time. A month alone takes today's day, so "feb" read on the
  // 31st fails the check below.
  date::year_month_day ymd{date::year(y), date::month(r.month.value_or(static_cast<unsigned>(today.month()))),
                           date::day(r.day.value_or(static_cast<unsigned>(today.day())))};
  if (!supportedYear(y))
    fail("year " + std::to_string(y) + " is outside the supported dates " + supportedDaysText());
  if (!ymd.ok())
    fail("no such date: year " + std::to_string(y) + ", month " + std::to_string(static_cast<unsigned>(ymd.month())) +
         ", day " + std::to_string(static_cast<unsigned>(ymd.day())));
  // "fri 15 apr 2025" is refused, since that day is a Tuesday.
  if (r.weekday && date::weekday(ymd).c_encoding() != *r.weekday)
    fail(date::format("%F", ymd) + " is a " + std::string(kWeekdays[date::weekday(ymd).c_encoding()]));

  int hour = r.hour.value_or(0);
  if (r.pm) {
    // Also catches am/pm without any hour, because the missing hour counts as 0 here.
    if (hour < 1 || hour > 12) fail("hour " + std::to_string(hour) + " with am/pm");
    // The remainder turns 12 into 0 before the half day is added: 12 am is 0, 12 pm is 12 and 9 pm
    // is 21.
    hour = hour % 12 + (*r.pm ? 12 : 0);
  }
  int minute = r.minute.value_or(0), second = r.second.value_or(0);
  // Times such as 24:00 and a leap second's :60 are refused, not rolled over into the next day or
  // minute.
  if (hour > 23 || minute > 59 || second > 59) fail("no such time of day in '" + std::string(text) + "'");
  return date::local_days{ymd} + std::chrono::hours(hour) + std::chrono::minutes(minute) +
         std::chrono::seconds(second) + microseconds(r.micros.value_or(0));
}

}  // namespace velkit
