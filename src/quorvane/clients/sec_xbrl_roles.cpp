// Finding a statement's role among the filing's roles by its definition text.
#include <cctype>

#include "quorvane/clients/sec_xbrl_roles.hpp"

namespace quorvane::clients::sec::xbrlread {

namespace {

// Upper-case letters only: "Statement - BALANCE SHEETS" and ".../role/BalanceSheets" read alike.
std::string letters(std::string_view text) {
  // Dropping spaces, digits and punctuation is what lets score look for joined words: "Cash Flows"
  // becomes "CASHFLOWS", which contains "CASHFLOW". The unsigned char is needed because isalpha is
  // undefined for negative values.
  std::string out;
  for (unsigned char c : text)
    if (std::isalpha(c)) out += static_cast<char>(std::toupper(c));
  return out;
}

bool has(const std::string& text, std::string_view word) { return text.find(word) != std::string::npos; }

// "9952151 - Statement - TITLE": the middle part; "" when the text has no such form.
std::string category(std::string_view definition) {
  // The 3 added to each position is the length of " - ". The example above gives "STATEMENT".
  auto first = definition.find(" - ");
  if (first == std::string_view::npos) return {};
  auto second = definition.find(" - ", first + 3);
  if (second == std::string_view::npos) return {};
  return letters(definition.substr(first + 3, second - first - 3));
}

// Lower is better; none when the role is not a candidate for the kind.
std::optional<int> score(StatementKind kind, std::string_view definition) {
  // An empty category passes, so a bare URI ending, which has no such separators, can still be
  // scored.
  auto cat = category(definition);
  if (!cat.empty() && cat != "STATEMENT") return std::nullopt;
  auto text = letters(definition);
  for (auto skip : {"PARENTHETICAL", "DETAILS", "TABLES", "POLICIES"})
    if (has(text, skip)) return std::nullopt;
  switch (kind) {
    case StatementKind::Income:
      // These words rule a role out before the broad ones below are tried; otherwise an equity
      // statement that also mentions comprehensive income would match on "INCOME".
      if (has(text, "CASHFLOW") || has(text, "BALANCESHEET") || has(text, "EQUITY") || has(text, "FINANCIALPOSITION"))
        return std::nullopt;
      if (!has(text, "OPERATIONS") && !has(text, "INCOME") && !has(text, "EARNINGS")) return std::nullopt;
      // A plain income statement beats a comprehensive one, which is still taken when it is the
      // sole candidate.
      return has(text, "COMPREHENSIVE") ? 1 : 0;
    case StatementKind::Balance:
      if (has(text, "BALANCESHEET")) return 0;
      if (has(text, "FINANCIALPOSITION") || has(text, "FINANCIALCONDITION")) return 1;
      return std::nullopt;
    case StatementKind::CashFlow:
      if (has(text, "CASHFLOW")) return 0;
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> statementRole(const XbrlDocument::Impl& doc, StatementKind kind) {
  if (!doc.presentation) return std::nullopt;
  std::vector<Role> roles;
  if (doc.schema && !doc.schema->roles.empty()) {
    roles = doc.schema->roles;
  } else {
    for (const auto& [uri, arcs] : *doc.presentation) {
      // The part after the last slash stands in for the missing definition.
      auto slash = uri.rfind('/');
      roles.push_back(Role{std::string(uri), std::string(slash == std::string_view::npos ? uri : uri.substr(slash + 1))});
    }
  }
  std::optional<std::string> best;
  int bestScore = 0;
  for (const auto& role : roles) {
    auto s = score(kind, role.definition);
    if (!s) continue;
    // A role can be defined without being presented. Skipping those also guarantees that Builder
    // finds arcs under the role it is given.
    auto arcs = doc.presentation->find(role.uri);
    if (arcs == doc.presentation->end() || arcs->second.empty()) continue;
    // The strict comparison keeps the earliest role among equal scores.
    if (!best || *s < bestScore) {
      best = role.uri;
      bestScore = *s;
    }
  }
  return best;
}

}  // namespace quorvane::clients::sec::xbrlread
