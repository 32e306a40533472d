/*
 * Stores a user variable in the session's values, or shows them all when no key is given. The
 * value words are joined into one text, turned into the narrowest type that fits, checked if the
 * key is a numeric setting, and then stored.
 */
#include <fmt/ranges.h>

#include <cmath>

#include "quorvane/cmds/base.hpp"
#include "quorvane/core/session_values.hpp"
#include "velkit/pyfmt/pyfmt.hpp"

namespace quorvane {

struct IOpSetEnvironment : IOp {
  static constexpr const char* doc = R"(Set a user variable, or show them all.

    Usage:
        set [<key> <value...>]

    Arguments:
        * key: The variable to set (names are case-sensitive).
        * value: Its value: a whole number, a number, or else the words as text.
          The order limits (maxquantity, maxordervalue) take only a positive number.

    Returns:
        With no key: every user variable, with the defaults of those not set.

    Examples:
        # Straddles start 3 days out
        set dte 3

        # Allow larger orders
        set maxquantity 50000

        # Show the variables
        set
    )";

  std::string key;
  std::vector<std::string> value;

  std::vector<DArg> argmap() override {
    return {velkit::arg("key", key, {.deflt = std::string()}), velkit::arg("*value", value)};
  }

  asio::awaitable<Value> run() override {
    SessionValues& session = state->session();
    if (key.empty()) {
      Value shown = Value::object();
      // A copy, so that filling in the defaults below does not write them into the session.
      std::map<std::string, Value> all = session.localvars;
      // Map insertion skips keys already present, so a user's dte of 3 is shown whatever the
      // default is.
      all.insert(SessionValues::variableDefaults().begin(), SessionValues::variableDefaults().end());
      for (const auto& [k, v] : all) shown[k] = v;
      co_return shown;
    }
    if (value.empty()) throw velkit::ArgumentError("a value for " + key + " is missing (unset drops a variable)");
    const std::string text = fmt::format("{}", fmt::join(value, " "));
    Value v = typed(text);
    // The check runs on the typed value before anything is stored, so a refused limit leaves the
    // earlier one in force; -5 becomes a number and is refused here.
    if (SessionValues::isNumericSetting(key) && !SessionValues::positiveNumber(v))
      throw velkit::ArgumentError(fmt::format(
          "{} is not a positive finite number for {} (write plain digits with an optional decimal point, as in "
          "set {} 5000)",
          velkit::pyReprText(text), key, key));
    session.updateGlobalStateVariable(key, v);
    // Read back from the session, so the answer shows what it now holds for the key.
    co_return Value{{key, session.variable(key)}};
  }

 private:
  // Numbers stay numbers: a whole number, else a number, else the text.
  static Value typed(const std::string& text) {
    // Whole numbers are tried first, or "3" would become 3.0; "2.5" fails here and becomes a real
    // below, and "Hello world" ends as text.
    try {
      return velkit::pyInt(text);
    } catch (const velkit::ValueError&) {
    }
    try {
      // A text that parses to nan or inf is not taken as a number and stays text.
      if (double v = velkit::pyFloat(text); std::isfinite(v)) return v;
    } catch (const velkit::ValueError&) {
    }
    return text;
  }
};

}  // namespace quorvane

QUORVANE_COMMAND(utilities, set, IOpSetEnvironment, "set")
