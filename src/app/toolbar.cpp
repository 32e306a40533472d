#include "app/toolbar.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <array>
#include <cctype>
#include <sstream>

#include "quorvane/core/broker.hpp"
#include "quorvane/core/quote_view.hpp"
#include "quorvane/core/session_values.hpp"
#include "velkit/numeric/numeric.hpp"

namespace quorvane::app {

namespace {

constexpr std::array<const char*, 8> kColourNames{"black", "red", "green", "yellow", "blue", "magenta", "cyan", "white"};

// "#rgb" or "#rrggbb" as "r;g;b"; nothing for any other text.
std::optional<std::string> hexColour(const std::string& text) {
  if (text.size() != 4 && text.size() != 7) return std::nullopt;
  if (text[0] != '#') return std::nullopt;
  std::string hex = text.substr(1);
  for (char c : hex)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
  if (hex.size() == 3) hex = {hex[0], hex[0], hex[1], hex[1], hex[2], hex[2]};
  return fmt::format("{};{};{}", std::stoi(hex.substr(0, 2), nullptr, 16), std::stoi(hex.substr(2, 2), nullptr, 16),
                     std::stoi(hex.substr(4, 2), nullptr, 16));
}

// The terminal (SGR) parameters of one colour word: foreground, or background with `bg`.
std::optional<std::string> colourParams(const std::string& word, bool bg) {
  if (auto rgb = hexColour(word)) return fmt::format("{};2;{}", bg ? 48 : 38, *rgb);
  for (std::size_t i = 0; i < kColourNames.size(); ++i)
    if (word == kColourNames[i]) return std::to_string((bg ? 40 : 30) + static_cast<int>(i));
  return std::nullopt;
}

// Appends the SGR parameters of a style text: colours as "#rrggbb", "#rgb" or a basic colour
// name, for the background after "bg:" and optionally after "fg:" for the foreground; and
// bold, italic, underline, blink, reverse, hidden. Other words are passed over.
void addStyleText(const std::string& text, std::vector<std::string>& params) {
  static const std::array<std::pair<const char*, const char*>, 6> attributes{
      {{"bold", "1"}, {"italic", "3"}, {"underline", "4"}, {"blink", "5"}, {"reverse", "7"}, {"hidden", "8"}}};
  std::istringstream in(text);
  for (std::string word; in >> word;) {
    bool bg = word.rfind("bg:", 0) == 0;
    std::string colour = bg ? word.substr(3) : word.rfind("fg:", 0) == 0 ? word.substr(3) : word;
    if (auto p = colourParams(colour, bg)) {
      params.push_back(*p);
      continue;
    }
    for (const auto& [name, code] : attributes)
      if (word == name) params.push_back(code);
  }
}

std::string priceText(std::optional<double> p) { return p ? velkit::fmtPrice(*p) : "-"; }

std::string valueText(const Value& v) {
  if (v.is_number()) return velkit::fmtPrice(v.get<double>());
  if (v.is_string()) return v.get<std::string>();
  return v.dump();
}

}  // namespace

std::string toolbarText(const AppCore& core, bool ansi) {
  const SessionValues& session = core.session();
  std::string account =
      fmt::format("client {} {}", core.clientId(), core.ib() && core.ib()->isConnected() ? "connected" : "disconnected");
  Value values = session.summary();
  for (const char* tag : {"NetLiquidation", "BuyingPower", "UnrealizedPnL", "RealizedPnL"})
    if (values.contains(tag)) account += fmt::format("  {} {}", tag, valueText(values[tag]));
  for (const auto& [name, v] : session.accountStatus) account += fmt::format("  {} {}", name, valueText(v));

  std::string quotes;
  auto rows = core.quotes().quotesPositional();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& [sym, rec] = rows[i];
    quotes += fmt::format("{}:{} {} {}/{}", i ? "  " : "", i, sym, priceText(rec ? rec->bid() : std::nullopt),
                          priceText(rec ? rec->ask() : std::nullopt));
  }
  std::string text = quotes.empty() ? account : account + " | " + quotes;
  if (!ansi) return text;

  const Value& style = session.toolbarStyle();
  std::vector<std::string> params;
  if (style.is_null()) params.push_back("7");  // the default look: reverse video
  else if (style.is_string()) addStyleText(style.get<std::string>(), params);
  else
    for (const auto& [k, v] : style.items()) addStyleText(v.get<std::string>(), params);
  if (params.empty()) return text;
  return fmt::format("\x1b[{}m{}\x1b[0m", fmt::join(params, ";"), text);
}

}  // namespace quorvane::app
