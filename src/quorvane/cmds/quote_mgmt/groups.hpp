#pragma once
// Quote groups in the persistent store: the entry ("quotes", group) holds a name set (names
// as typed), a contracts map {"contracts": [contracts], ...} (a client snapshot), or, from
// older writers, a name list. Helpers shared by the group commands.
#include <optional>
#include <string>
#include <vector>

#include "quorvane/cmds/base.hpp"

namespace quorvane::groups {

inline CacheKey groupKey(const std::string& group) { return {"quotes", group}; }

// A map holding "contracts" (whatever else it holds).
bool isContractsMap(const Value& v);

// The names of a name set (ascending) or a name list (in its order, repeats kept);
// nothing for any other value.
std::optional<std::vector<std::string>> memberNames(const Value& v);

// The contracts of a contracts map, in stored order; entries that are no contract are skipped.
std::vector<Contract> memberContracts(const Value& v);

// A value as shown in log lines: lists ['a', 'b'], sets {'a', 'b'}, maps {'k': v}.
std::string pretty(const Value& v);
std::string pretty(const std::vector<std::string>& names);

// Shell-style wildcard match of the whole text: * ? [...] [!...]; no escape character.
bool globMatch(const std::string& pattern, const std::string& text);

// Instrument names judged by one broker qualification: a name joins `added` when it (or every
// leg of a spread) qualifies to a contract with a contract id; otherwise `failed`. Both keep
// the words as typed, in word order, repeats included.
struct Judged {
  std::vector<std::string> added, failed;
  Value result() const;  // {"added": [...], "failed": [...]}
};
asio::awaitable<Judged> judgeNames(AppCore& core, std::vector<std::string> names);

}  // namespace quorvane::groups
