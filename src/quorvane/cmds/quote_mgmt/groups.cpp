/*
 * Shared helpers for the values a quote group may hold, and the check of new instrument names. The
 * readers tell the stored shapes apart and answer empty or nothing for a shape they do not handle,
 * so callers can try one after another. judgeNames flattens all names into one list of contracts,
 * qualifies it in a single call and maps the answers back to the names by position.
 */
#include "quorvane/cmds/quote_mgmt/groups.hpp"

#include <fmt/ranges.h>
#include <fnmatch.h>

#include <ranges>

#include "velkit/pyfmt/pyfmt.hpp"
#include "quorvane/core/contracts.hpp"
#include "quorvane/core/instruments.hpp"

namespace quorvane::groups {

// A name set is an object as well, so it is ruled out before the key is looked for.
bool isContractsMap(const Value& v) { return v.is_object() && !isNameSet(v) && v.contains("contracts"); }

std::optional<std::vector<std::string>> memberNames(const Value& v) {
  if (isNameSet(v)) {
    auto members = setMembers(v);
    return std::vector<std::string>(members.begin(), members.end());
  }
  if (!v.is_array()) return std::nullopt;
  std::vector<std::string> names;
  for (const auto& m : v) names.push_back(m.is_string() ? m.get<std::string>() : velkit::pyStr(m));
  return names;
}

// The first test also makes sure the key exists before it is read.
std::vector<Contract> memberContracts(const Value& v) {
  std::vector<Contract> out;
  if (!isContractsMap(v) || !v["contracts"].is_array()) return out;
  for (const auto& c : v["contracts"])
    if (isContractValue(c)) out.push_back(contractFromValue(c));
  return out;
}

std::string pretty(const Value& v) {
  // Must come before the object branch: a name set is an object with a "$set" key and would
  // otherwise print as a map.
  if (isNameSet(v)) return velkit::pySetRepr(std::vector<Value>(v["$set"].begin(), v["$set"].end()));
  if (v.is_array()) {
    auto item = [](const Value& e) { return pretty(e); };
    return fmt::format("[{}]", fmt::join(v | std::views::transform(item), ", "));
  }
  if (v.is_object()) {
    auto entry = [](const auto& kv) { return velkit::pyReprText(kv.key()) + ": " + pretty(kv.value()); };
    return fmt::format("{{{}}}", fmt::join(v.items() | std::views::transform(entry), ", "));
  }
  return velkit::pyRepr(v);
}

std::string pretty(const std::vector<std::string>& names) { return pretty(Value(names)); }

// Case counts. Without the path flag, "*" and "?" also match a "/", so "*ES" matches "/ES".
bool globMatch(const std::string& pattern, const std::string& text) {
  return fnmatch(pattern.c_str(), text.c_str(), FNM_NOESCAPE) == 0;
}

Value Judged::result() const { return Value{{"added", added}, {"failed", failed}}; }

asio::awaitable<Judged> judgeNames(AppCore& core, std::vector<std::string> names) {
  // Each name contributes its contract, or its legs' contracts for a spread; all of them are
  // qualified in one call. A name no contract can be made of contributes nothing and fails.
  struct Span {
    // The name's slice of the flat contract list. For a plain name, a two-leg spread and a bad
    // name the spans are {0,1}, {1,2} and {3,0}.
    std::size_t first = 0, count = 0;
  };
  std::vector<Contract> contracts;
  std::vector<Span> spans;
  for (const auto& name : names) {
    std::vector<Contract> parts;
    if (auto legs = parseSpread(name)) {
      for (const auto& leg : *legs) {
        auto c = contractForName(leg.name);
        if (!c) {
          // One leg without a contract fails the whole spread, so the legs gathered so far are
          // dropped and the count stays 0.
          parts.clear();
          break;
        }
        parts.push_back(*c);
      }
    } else if (auto c = contractForName(name)) {
      parts.push_back(*c);
    }
    spans.push_back(Span{contracts.size(), parts.size()});
    contracts.insert(contracts.end(), parts.begin(), parts.end());
  }
  auto qualified = co_await core.contracts().qualify(std::move(contracts));
  Judged out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // A count of 0 fails the name at once. The bound guards against an answer shorter than the
    // list that was sent.
    bool ok = spans[i].count > 0 && spans[i].first + spans[i].count <= qualified.size();
    for (std::size_t k = 0; ok && k < spans[i].count; ++k) {
      const auto& q = qualified[spans[i].first + k];
      ok = q && q->conId != 0;
    }
    (ok ? out.added : out.failed).push_back(names[i]);
  }
  co_return out;
}

}  // namespace quorvane::groups
