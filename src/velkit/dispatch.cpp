#include "velkit/dispatch.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "velkit/helptext.hpp"
#include "velkit/words.hpp"

namespace velkit {

std::string DArg::field() const {
  std::string f = name;
  if (!f.empty() && f.front() == '*') f.erase(0, 1);
  if (!f.empty() && f.back() == '?') f.pop_back();
  return f;
}

namespace detail {
void rejectValue(const DArg& a, const std::string& word, const std::string& why) {
  if (!a.errmsg.empty()) throw ArgumentError(a.errmsg);
  throw ArgumentError("invalid value for " + a.field() + ": '" + word + "' (" + why + ")");
}
}  // namespace detail

std::string upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
  return s;
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

static std::string stripped(const std::string& w) {
  auto b = w.find_first_not_of(" \t\n\r");
  if (b == std::string::npos) return "";
  auto e = w.find_last_not_of(" \t\n\r");
  return w.substr(b, e - b + 1);
}

long long toInt(const std::string& word) {
  std::string w = stripped(word);
  std::string digits;
  std::size_t i = 0;
  if (i < w.size() && (w[i] == '+' || w[i] == '-')) ++i;
  bool lastUnderscore = true;
  for (std::size_t j = i; j < w.size(); ++j) {
    char c = w[j];
    if (c == '_' && !lastUnderscore) {
      lastUnderscore = true;
      continue;
    }
    if (!std::isdigit(static_cast<unsigned char>(c))) throw ValueError("not a whole number: " + word);
    digits += c;
    lastUnderscore = false;
  }
  if (digits.empty() || lastUnderscore) throw ValueError("not a whole number: " + word);
  std::size_t used = 0;
  long long v = std::stoll((w[0] == '-' ? "-" : "") + digits, &used);
  return v;
}

double toFloat(const std::string& word) {
  std::string w = stripped(word);
  std::string l = lower(w);
  std::string body = l;
  double sign = 1;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    if (body[0] == '-') sign = -1;
    body.erase(0, 1);
  }
  if (body == "inf" || body == "infinity") return sign * INFINITY;
  if (body == "nan") return NAN;
  if (body.empty()) throw ValueError("not a number: " + word);
  for (char c : body)
    if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == 'e' || c == '+' || c == '-' || c == '_'))
      throw ValueError("not a number: " + word);
  std::string clean;
  for (char c : w)
    if (c != '_') clean += c;
  std::size_t used = 0;
  double v = 0;
  try {
    v = std::stod(clean, &used);
  } catch (const std::exception&) {
    throw ValueError("not a number: " + word);
  }
  if (used != clean.size()) throw ValueError("not a number: " + word);
  return v;
}

Value toFloatValue(const std::string& w) { return Value(toFloat(w)); }

void bindArguments(Op& op, const std::vector<std::string>& words) {
  auto descs = op.argmap();
  std::size_t i = 0;
  for (const auto& d : descs) {
    if (d.variadic()) {
      std::vector<std::string> rest(words.begin() + static_cast<std::ptrdiff_t>(std::min(i, words.size())),
                                    words.end());
      i = words.size();
      if (rest.empty() && d.hasDefault)
        d.applyDefault();
      else
        d.fromWords(rest);
      continue;
    }
    if (i < words.size()) {
      d.fromWord(words[i++]);
    } else if (d.hasDefault) {
      d.applyDefault();
    } else if (!d.optional()) {
      throw ArgumentError("missing argument: " + d.field());
    }
  }
  if (i < words.size()) {
    std::vector<std::string> extra(words.begin() + static_cast<std::ptrdiff_t>(i), words.end());
    throw ArgumentError("unexpected extra words: " + joinWords(extra));
  }
}

Dispatch::Dispatch(CommandTable table) : table_(std::move(table)) {
  for (const auto& [cat, cmds] : table_)
    for (const auto& [name, cls] : cmds) byName_.emplace(name, cls);
}

const CommandClass* Dispatch::find(const std::string& word) const {
  auto it = byName_.find(word);
  if (it == byName_.end()) it = byName_.find(lower(word));
  return it == byName_.end() ? nullptr : it->second;
}

boost::asio::awaitable<Value> Dispatch::runop(std::string cmd, std::string args) {
  const CommandClass* cls = find(cmd);
  if (!cls) throw UnknownCommand("unknown command: " + cmd);
  std::unique_ptr<Op> op = cls->create();
  if (prepare) prepare(*op);
  auto words = splitWords(args);
  try {
    bindArguments(*op, words);
    co_return co_await op->run();
  } catch (ArgumentError& e) {
    if (e.usage.empty() && !dynamic_cast<LineSyntaxError*>(&e)) e.usage = usageLines(cls->doc);
    throw;
  }
}

}  // namespace velkit
