#pragma once
// The rule-template catalogue: templates are rule texts, one rule a line, with variables
// written ${name} (or ${name:-default}) that properties fill. A named instance of a template
// is the pair (template name, instance name); starting it creates its rules in the predicate
// runtime, and its reports count what those rules did.
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "quorvane/core/broker.hpp"
#include "velkit/ordered_map.hpp"
#include "velkit/value.hpp"

namespace quorvane {

using velkit::Value;

class WhenruleRuntime;
struct Predicate;

// Template variables by name, in the order given.
using TemplateProperties = velkit::OrderedMap<std::string, std::string>;

class WhenruleTemplates {
 public:
  // Template files are read from `dataDir` (none when empty).
  WhenruleTemplates(WhenruleRuntime& runtime, std::string dataDir);
  WhenruleTemplates(const WhenruleTemplates&) = delete;
  WhenruleTemplates& operator=(const WhenruleTemplates&) = delete;

  // The built-in templates by name.
  static const std::map<std::string, std::string>& builtins();

  // Loads the built-in template `name` under `templateName`. Throws velkit::ValueError for
  // a name that is not built in.
  void from_builtin(const std::string& name, const std::string& templateName);
  // Loads the file `name` of the data folder under `templateName`. Throws velkit::ValueError
  // for a name holding a path separator or "..", a missing or unreadable file, or a file
  // without rules.
  void from_file(const std::string& name, const std::string& templateName);

  // The rules of a loaded template filled from `properties` and the variables' defaults, one a
  // line. A variable with neither stays as written (${name}), and a last line names such
  // variables: "# No value for watch_symbol (give as watch_symbol=...)". Throws
  // velkit::ValueError for a template not loaded or a filled rule the rule language refuses.
  std::string preview_template(const std::string& templateName, const TemplateProperties& properties) const;

  // Creates the rules of the instance (templateName, name) from the loaded template filled
  // from `properties`, inactive; rules an earlier start of the instance created are dropped
  // first. Answers (created count, ids to start: every id when `enable`, else none, all ids).
  // Fails as preview_template does, creating nothing.
  std::tuple<int, std::vector<long long>, std::vector<long long>> activate(const std::string& templateName,
                                                               const std::string& name,
                                                               const TemplateProperties& properties,
                                                               bool enable = false);
  // Stops the rules of an instance and keeps them. Throws velkit::ValueError for an instance
  // never started.
  void deactivate(const std::string& templateName, const std::string& name);

  // The catalogue and the runtime as a whole: templates loaded, instances, rules held and
  // active, and the counts of evaluations, firings and failures, in total and per instance.
  Value get_system_health_report() const;
  // One instance: its rules, how many are active, and their counts in total and per rule.
  // Throws velkit::ValueError for an instance never started.
  Value get_performance_summary(const std::string& templateName, const std::string& name) const;
  // One instance's recent events (firings and failures of its rules), oldest first.
  // Throws velkit::ValueError for an instance never started.
  Value get_performance_events(const std::string& templateName, const std::string& name) const;

 private:
  struct Instance {
    std::vector<std::shared_ptr<Predicate>> predicates;
    bool enabled = false;
    TimePoint started{};
  };
  using InstanceKey = std::pair<std::string, std::string>;

  // The text of a loaded template; throws velkit::ValueError for one not loaded.
  const std::string& textOf(const std::string& templateName) const;
  // The filled rule lines of a loaded template, each checked by the rule language. A variable
  // without a value fails, unless `unfilled` is given: then it stays as written, is listed
  // there, and its line goes unchecked.
  std::vector<std::string> rulesOf(const std::string& templateName, const TemplateProperties& properties,
                                   std::vector<std::string>* unfilled = nullptr) const;
  const Instance& instance(const std::string& templateName, const std::string& name) const;
  Value countsOf(const Instance& inst) const;
  void store(const std::string& templateName, std::string text);

  WhenruleRuntime& runtime_;
  std::string dataDir_;
  std::map<std::string, std::string> templates_;  // by template name as given
  std::map<InstanceKey, Instance> instances_;
};

}  // namespace quorvane
