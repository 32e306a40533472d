// The order language: one order as text, read into an OrderRequest.
#include <cctype>
#include <cmath>
#include <set>

#include "quorvane/core/request_lang.hpp"
#include "velkit/dispatch.hpp"
#include "velkit/errors.hpp"
#include "velkit/pyfmt/pyfmt.hpp"

namespace quorvane {

namespace {

// Words separated by blanks; a part in single or double quotes stays one word.
std::vector<std::string> orderWords(const std::string& text) {
  std::vector<std::string> words;
  std::string cur;
  bool inWord = false;
  // Holds the quote mark that is open, or 0 outside quotes. Inside quotes, blanks and the other
  // kind of mark are ordinary text.
  char quote = 0;
  for (char ch : text) {
    if (quote) {
      if (ch == quote)
        quote = 0;
      else
        cur += ch;
      continue;
    }
    if (ch == '\'' || ch == '"') {
      quote = ch;
      // Marks a word as begun before it has any letters, so an empty pair of quotes still yields
      // an empty word.
      inWord = true;
    } else if (std::isspace(static_cast<unsigned char>(ch))) {
      if (inWord) words.push_back(cur);
      cur.clear();
      inWord = false;
    } else {
      cur += ch;
      inWord = true;
    }
  }
  if (quote) throw velkit::ValueError("Unterminated quote in order: " + text);
  if (inWord) words.push_back(cur);
  return words;
}

// Answers nothing both for text that is no number and for one that is not finite, so callers can
// go on to try another reading of the word.
std::optional<double> number(const std::string& w) {
  try {
    double v = velkit::pyFloat(w);
    if (std::isfinite(v)) return v;
  } catch (const velkit::ValueError&) {
  }
  return std::nullopt;
}

double price(const std::string& w) {
  auto v = number(w);
  if (!v) throw velkit::ValueError("Not a price in order: " + w);
  return *v;
}

// "$5000" or "-$5000".
std::optional<double> moneyAmount(const std::string& w) {
  // The sign is taken off before the dollar mark is looked for and put back at the end: "-$5,000"
  // loses its minus, then its comma, reads as 5000 and answers -5000.
  bool neg = !w.empty() && w[0] == '-';
  std::string rest = neg ? w.substr(1) : w;
  if (rest.size() < 2 || rest[0] != '$') return std::nullopt;
  std::string digits;
  for (char c : rest.substr(1))
    if (c != ',') digits += c;
  auto v = number(digits);
  if (!v) return std::nullopt;
  return neg ? -*v : *v;
}

// Integer is tried before real so that "5" stays an integer while "5.5" becomes a real; whatever
// neither accepts is kept as text.
Value settingValue(const std::string& v) {
  try {
    return Value(velkit::pyInt(v));
  } catch (const velkit::ValueError&) {
  }
  if (auto d = number(v)) return Value(*d);
  return Value(v);
}

const std::set<std::string> kOrderTypes = {"MKT", "LMT", "AF", "AS", "MIDPRICE", "PRTMKT", "REL", "MOO", "MOC"};

// The order kind an upper-cased word names; LIM and MID are short for LMT and MIDPRICE.
std::optional<std::string> orderKind(const std::string& up) {
  if (up == "LIM") return "LMT";
  if (up == "MID") return "MIDPRICE";
  if (kOrderTypes.count(up)) return up;
  return std::nullopt;
}

}  // namespace

// The key is matched exactly. `parse` stores its keys in lower case, so look them up in lower
// case.
Value OrderRequest::get(const std::string& key, Value deflt) const {
  if (config.is_object() && config.contains(key)) return config.at(key);
  return deflt;
}

// A quantity decides before an amount does, and zero of either is not a buy. A request with
// neither counts as a buy.
bool OrderRequest::isBuy() const {
  if (qty) return *qty > 0;
  if (amount) return *amount > 0;
  return true;
}

std::string OrderRequest::text() const {
  auto opt = [](const std::optional<double>& v) { return v ? velkit::pyRepr(*v) : std::string("None"); };
  return "OrderRequest(symbol=" + velkit::pyReprText(symbol) + ", qty=" + opt(qty) + ", amount=" + opt(amount) +
         ", algo=" + velkit::pyReprText(algo) + ", limit=" + opt(limit) + ", preview=" + (preview ? "True" : "False") +
         ", config=" + velkit::pyRepr(config) + ")";
}

// Blank text answers a default request with an empty symbol instead of throwing.
OrderRequest RequestLang::parse(const std::string& text) const {
  OrderRequest r;
  auto words = orderWords(text);
  if (words.empty()) return r;
  r.symbol = velkit::upper(words[0]);
  std::size_t i = 1;
  if (i < words.size()) {
    // Only the word right after the symbol can be the quantity or amount. In "ABC 100 25.5" the
    // 100 becomes `qty`, and 25.5 reaches the loop and becomes `limit`.
    if (auto q = number(words[i])) {
      r.qty = *q;
      ++i;
    } else if (auto m = moneyAmount(words[i])) {
      r.amount = *m;
      ++i;
    }
  }
  for (; i < words.size(); ++i) {
    const std::string& w = words[i];
    std::string up = velkit::upper(w);
    if (w == "@") {
      if (i + 1 >= words.size()) throw velkit::ValueError("Missing price after @ in order: " + text);
      r.limit = price(words[++i]);
    } else if (w.size() > 1 && w[0] == '@') {
      r.limit = price(w.substr(1));
    } else if (up == "PREVIEW") {
      r.preview = true;
    } else if (auto eq = w.find('='); eq != std::string::npos && eq > 0) {
      // Splits at the first '=', so the value may itself hold one. The key needs at least one
      // character.
      r.config[velkit::lower(w.substr(0, eq))] = settingValue(w.substr(eq + 1));
    } else if (auto kind = orderKind(up)) {
      r.algo = *kind;
    } else if (auto p = number(w); p && !r.limit) {
      // A bare number is a price only while no limit is set, so a second one is refused as an
      // unknown word.
      r.limit = *p;
    } else {
      throw velkit::ValueError("Unknown word in order: " + w);
    }
  }
  return r;
}

}  // namespace quorvane
