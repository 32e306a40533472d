/*
 * Turns multi-line rule texts into rules held by the predicate runtime, and reports what those
 * rules did. A text enters the catalogue from the built-in table or a data-folder file; activation
 * fills its variables, splits it into rule lines and parses each one before the runtime is asked
 * to hold any. An instance shares ownership of the predicates it created, so its reports can still
 * read their counts and events after the runtime has dropped them. A template must be loaded
 * before it is previewed or activated, and an instance activated before it is stopped or reported
 * on. Activation leaves the new rules inactive: the caller sets up and starts them by the ids it
 * returns.
 */
#include "quorvane/core/whenrule_templates.hpp"

#include <date/date.h>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "quorvane/core/rule_lang.hpp"
#include "quorvane/core/whenrule_runtime.hpp"
#include "velkit/clock.hpp"
#include "velkit/errors.hpp"

namespace quorvane {

namespace {

// In bytes: 1,048,576. A file of exactly this size is still accepted.
constexpr std::uintmax_t kTemplateFileLimit = 1 << 20;
// Applies to a whole instance, after the events of its rules are merged. Keep it no larger than
// Predicate::kEventLimit: each rule holds only that many recent events, so a longer list could
// have gaps where a busy rule had already dropped some.
constexpr std::size_t kEventsShown = 50;

// Strips "\r" too, so a file with CRLF line ends, which is read in binary mode, gives the same
// rules as one with LF.
std::string trim(std::string_view s) {
  auto b = s.find_first_not_of(" \t\r\n\f\v");
  if (b == std::string_view::npos) return "";
  return std::string(s.substr(b, s.find_last_not_of(" \t\r\n\f\v") - b + 1));
}

// The rule lines of a template text: blank lines and "#" comments left out.
std::vector<std::string> ruleLines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::string t = trim(line);
    if (!t.empty() && t[0] != '#') out.push_back(t);
  }
  return out;
}

// The text with its variables filled from `props`, else from their defaults. A variable with
// neither is refused, unless `unfilled` is given: then it stays as written and its name is
// listed there (once).
std::string fill(const std::string& templateName, const std::string& text, const TemplateProperties& props,
                 std::vector<std::string>* unfilled = nullptr) {
  // One pass from left to right: i is the first character not yet copied. Inserted values are not
  // scanned again, so a "${" inside a property value stays plain text.
  std::string out;
  std::size_t i = 0;
  for (;;) {
    auto at = text.find("${", i);
    if (at == std::string::npos) break;
    out.append(text, i, at - i);
    // The first '}' closes the variable, so a default cannot contain one.
    auto end = text.find('}', at + 2);
    if (end == std::string::npos)
      throw velkit::ValueError(fmt::format("[{}] Template variable at offset {} has no closing '}}'", templateName, at));
    std::string inner = text.substr(at + 2, end - at - 2);
    std::string name = inner;
    std::optional<std::string> deflt;
    // For "${size:-10}" inner is "size:-10", which splits into the name "size" and the default
    // "10". "${size:-}" has an empty default, which still counts as one and fills in nothing.
    if (auto d = inner.find(":-"); d != std::string::npos) {
      name = inner.substr(0, d);
      deflt = inner.substr(d + 2);
    }
    // As in a shell's ${name:-default}, a blank value counts as none.
    const auto* v = props.find(name);
    bool blank = v && v->find_first_not_of(" \t") == std::string::npos;
    if (v && !blank) {
      // The text is split into lines after filling, so a line break in a value would add rule
      // lines that the template does not have.
      if (v->find_first_of("\r\n") != std::string::npos)
        throw velkit::ValueError(fmt::format("[{}] Property {} may not hold a line break", templateName, name));
      out += *v;
    } else if (deflt) {
      out += *deflt;
    } else if (unfilled) {
      // Copies the whole "${...}" including its braces; rulesOf knows an unfinished line by the
      // "${" left in it.
      out.append(text, at, end + 1 - at);
      if (std::find(unfilled->begin(), unfilled->end(), name) == unfilled->end()) unfilled->push_back(name);
    } else if (blank) {
      throw velkit::ValueError(
          fmt::format("[{}] Template variable ${{{}}} is empty (give it a value as {}=...)", templateName, name, name));
    } else {
      throw velkit::ValueError(
          fmt::format("[{}] Template variable ${{{}}} has no value (give it as {}=...)", templateName, name, name));
    }
    i = end + 1;
  }
  out.append(text, i);
  return out;
}

// Flooring to milliseconds makes %T print three decimals, as in 03:04:05.678Z.
std::string isoTime(TimePoint t) {
  return date::format("%FT%TZ", std::chrono::floor<std::chrono::milliseconds>(t));
}

bool refusedFileName(const std::string& name) {
  return name.empty() || name.find('/') != std::string::npos || name.find('\\') != std::string::npos ||
         name.find("..") != std::string::npos;
}

}  // namespace

WhenruleTemplates::WhenruleTemplates(WhenruleRuntime& runtime, std::string dataDir)
    : runtime_(runtime), dataDir_(std::move(dataDir)) {}

void WhenruleTemplates::store(const std::string& templateName, std::string text) {
  // Checked before the assignment, so a refused text leaves an earlier template of this name in
  // place. Rule syntax is not checked here, as a line may not parse until its variables are
  // filled.
  if (ruleLines(text).empty()) throw velkit::ValueError(fmt::format("[{}] Template holds no rules", templateName));
  templates_[templateName] = std::move(text);
}

void WhenruleTemplates::from_builtin(const std::string& name, const std::string& templateName) {
  auto it = builtins().find(name);
  if (it == builtins().end()) {
    std::vector<std::string> names;
    for (const auto& [n, text] : builtins()) names.push_back(n);
    throw velkit::ValueError(
        fmt::format("Unknown built-in template: {} (built-in: {})", name, fmt::join(names, ", ")));
  }
  store(templateName, it->second);
}

void WhenruleTemplates::from_file(const std::string& name, const std::string& templateName) {
  namespace fs = std::filesystem;
  if (refusedFileName(name))
    throw velkit::ValueError(
        fmt::format("Template file name refused: '{}' (a plain file name of the data folder, no path)", name));
  if (dataDir_.empty()) throw velkit::ValueError("No data folder to read template files from");
  fs::path path = fs::path(dataDir_) / name;
  std::error_code ec;
  // With an error code the call answers false for a missing path instead of throwing, so such a
  // path gets the ValueError below.
  if (!fs::is_regular_file(path, ec))
    throw velkit::ValueError(fmt::format("Template file not found: {}", path.string()));
  // The left operand runs first and sets ec, so a failed size query is refused here as well.
  if (fs::file_size(path, ec) > kTemplateFileLimit || ec)
    throw velkit::ValueError(fmt::format("Template file too large or unreadable: {}", path.string()));
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  // Catches a file that could not be opened. An empty file passes and is then refused by store, as
  // it holds no rules.
  if (!in && !in.eof()) throw velkit::ValueError(fmt::format("Template file unreadable: {}", path.string()));
  store(templateName, text.str());
}

const std::string& WhenruleTemplates::textOf(const std::string& templateName) const {
  auto it = templates_.find(templateName);
  if (it == templates_.end()) throw velkit::ValueError(fmt::format("Unknown template: {}", templateName));
  return it->second;
}

std::vector<std::string> WhenruleTemplates::rulesOf(const std::string& templateName,
                                                    const TemplateProperties& properties,
                                                    std::vector<std::string>* unfilled) const {
  // Filling comes before "#" lines are dropped, so a variable inside a comment line needs a value
  // or default too.
  std::vector<std::string> lines = ruleLines(fill(templateName, textOf(templateName), properties, unfilled));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (unfilled && !unfilled->empty() && lines[i].find("${") != std::string::npos) continue;  // not a rule yet
    try {
      // Only the check matters here and the result is discarded; the runtime parses the line again
      // when it creates the rule. The number in the error counts rule lines, without blank and "#"
      // lines.
      parseRule(lines[i]);
    } catch (const RuleSyntaxError& e) {
      throw velkit::ValueError(fmt::format("[{}] Rule {} ({}): {}", templateName, i + 1, lines[i], e.what()));
    }
  }
  return lines;
}

std::string WhenruleTemplates::preview_template(const std::string& templateName,
                                                const TemplateProperties& properties) const {
  // Passing this list is what makes rulesOf keep variables without a value instead of throwing.
  std::vector<std::string> unfilled;
  std::string out;
  for (const auto& line : rulesOf(templateName, properties, &unfilled)) out += (out.empty() ? "" : "\n") + line;
  if (!unfilled.empty()) {
    std::vector<std::string> asGiven;
    for (const auto& name : unfilled) asGiven.push_back(name + "=...");
    out += fmt::format("\n# No value for {} (give as {})", fmt::join(unfilled, ", "), fmt::join(asGiven, " "));
  }
  return out;
}

std::tuple<int, std::vector<long long>, std::vector<long long>> WhenruleTemplates::activate(const std::string& templateName,
                                                                                const std::string& name,
                                                                                const TemplateProperties& properties,
                                                                                bool enable) {
  // Must come before the instance is touched: if filling or parsing throws, the rules of an
  // earlier start stay as they were.
  std::vector<std::string> lines = rulesOf(templateName, properties);
  Instance& inst = instances_[{templateName, name}];
  // A rule may have left the runtime since, and remove throws for an id not held. Comparing
  // pointers also makes sure that the id still stands for this instance's own predicate.
  for (const auto& p : inst.predicates)
    if (runtime_[p->id] == p) runtime_.remove(p->id);
  // Letting go of the old predicates also restarts the instance's counts and events, which are
  // read from them.
  inst = Instance{};
  std::vector<long long> ids;
  for (const auto& line : lines) {
    long long id = runtime_.parse(line);
    ids.push_back(id);
    inst.predicates.push_back(runtime_[id]);
  }
  // Records only what was asked for; no rule is active yet.
  inst.enabled = enable;
  inst.started = velkit::clock().now();
  return {static_cast<int>(ids.size()), enable ? ids : std::vector<long long>{}, ids};
}

void WhenruleTemplates::deactivate(const std::string& templateName, const std::string& name) {
  auto it = instances_.find({templateName, name});
  if (it == instances_.end())
    throw velkit::ValueError(fmt::format("[{} :: {}] No such instance was started", templateName, name));
  // Rules already gone from the runtime are skipped, as its deactivate throws for them.
  for (const auto& p : it->second.predicates)
    if (runtime_[p->id] == p) runtime_.deactivate(p->id);
  it->second.enabled = false;
}

const WhenruleTemplates::Instance& WhenruleTemplates::instance(const std::string& templateName,
                                                               const std::string& name) const {
  auto it = instances_.find({templateName, name});
  if (it == instances_.end())
    throw velkit::ValueError(fmt::format("[{} :: {}] No such instance was started", templateName, name));
  return it->second;
}

Value WhenruleTemplates::countsOf(const Instance& inst) const {
  PredicateCounts sum;
  int held = 0, active = 0;
  for (const auto& p : inst.predicates) {
    sum.evaluations += p->counts.evaluations;
    sum.firings += p->counts.firings;
    sum.failures += p->counts.failures;
    // The sums above include dropped rules, while held and active count only those still in the
    // runtime. With three rules of which one was removed, "predicates" is 2 but "evaluations"
    // still covers all three.
    if (runtime_[p->id] != p) continue;
    ++held;
    active += p->active ? 1 : 0;
  }
  Value v = Value::object();
  v["enabled"] = inst.enabled;
  v["started"] = isoTime(inst.started);
  v["predicates"] = held;
  v["active"] = active;
  v["evaluations"] = sum.evaluations;
  v["firings"] = sum.firings;
  v["failures"] = sum.failures;
  return v;
}

Value WhenruleTemplates::get_system_health_report() const {
  Value v = Value::object();
  Value names = Value::array();
  for (const auto& [n, text] : templates_) names.push_back(n);
  v["templates"] = names;
  v["instances"] = instances_.size();
  // Counts the flag set by activate and deactivate, not rules that are running.
  v["enabled_instances"] = std::count_if(instances_.begin(), instances_.end(),
                                         [](const auto& e) { return e.second.enabled; });
  v["predicates"] = runtime_.size();
  v["active_predicates"] = runtime_.activeCount();
  // These totals cover the runtime since it started, including rules dropped by a restart, so they
  // can exceed the sum over by_instance.
  v["evaluations"] = runtime_.totals().evaluations;
  v["firings"] = runtime_.totals().firings;
  v["failures"] = runtime_.totals().failures;
  Value each = Value::object();
  for (const auto& [key, inst] : instances_) each[key.first + " :: " + key.second] = countsOf(inst);
  v["by_instance"] = each;
  return v;
}

Value WhenruleTemplates::get_performance_summary(const std::string& templateName, const std::string& name) const {
  const Instance& inst = instance(templateName, name);
  Value v = Value::object();
  v["template"] = templateName;
  v["instance"] = name;
  v.update(countsOf(inst));
  Value rules = Value::array();
  for (const auto& p : inst.predicates) {
    Value r = p->toValue();
    // Dropped rules stay in the list with held false, so it can be longer than the "predicates"
    // count.
    r["held"] = runtime_[p->id] == p;
    rules.push_back(r);
  }
  v["rules"] = rules;
  return v;
}

Value WhenruleTemplates::get_performance_events(const std::string& templateName, const std::string& name) const {
  const Instance& inst = instance(templateName, name);
  // Borrowed pointers into the predicates' event queues, valid only while those queues do not
  // change; they are used up before this method returns.
  std::vector<std::pair<const Predicate*, const PredicateEvent*>> all;
  for (const auto& p : inst.predicates)
    for (const auto& e : p->events) all.emplace_back(p.get(), &e);
  // seq runs across the whole runtime, so it orders events of different rules even when their
  // times are equal.
  std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.second->seq < b.second->seq; });
  // Skips the oldest: with 120 events from is 70, and events 70 to 119 are shown.
  std::size_t from = all.size() > kEventsShown ? all.size() - kEventsShown : 0;
  Value events = Value::array();
  for (std::size_t i = from; i < all.size(); ++i) {
    const auto& [p, e] = all[i];
    events.push_back({{"time", isoTime(e->time)}, {"predicate", p->id}, {"event", e->kind}, {"detail", e->detail}});
  }
  Value v = Value::object();
  v["template"] = templateName;
  v["instance"] = name;
  v["events"] = events;
  return v;
}

}  // namespace quorvane
