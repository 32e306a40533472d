/*
 * Runs one command with five actions over rule templates. The argument map checks and converts the
 * words, then run picks a branch by action. For start and preview, loadTemplate rewrites the
 * property values and has WhenruleTemplates read the template, and the same properties then go on
 * to activate or preview_template. The stop and report branches load nothing and pass on just the
 * template and instance names; report-all needs neither. In a start, setup of the predicates comes
 * before their activation in the runtime.
 */
#include "quorvane/cmds/base.hpp"
#include "quorvane/cmds/utils.hpp"
#include "quorvane/core/quote_view.hpp"
#include "quorvane/core/whenrule_runtime.hpp"
#include "quorvane/core/whenrule_templates.hpp"
#include "velkit/async.hpp"

namespace quorvane {

namespace {

// Property words "key=value" to a map in word order; each word is trimmed first, a later key
// replaces an earlier one. A word without "=" is refused.
TemplateProperties toProperties(const std::vector<std::string>& words) {
  TemplateProperties out;
  const char* ws = " \t\n\r\f\v";
  for (const auto& word : words) {
    auto b = word.find_first_not_of(ws);
    // A blank word becomes "" here and is then refused below, as it holds no "=".
    std::string w = b == std::string::npos ? "" : word.substr(b, word.find_last_not_of(ws) - b + 1);
    auto eq = w.find('=');
    if (eq == std::string::npos) throw velkit::ValueError("property '" + w + "' is not written key=value");
    // The first "=" splits the word: "a=b=c" gives key "a" with value "b=c", and "a=" gives an
    // empty value. Blanks beside the "=" stay, since just the ends of the word were trimmed.
    out[w.substr(0, eq)] = w.substr(eq + 1);
  }
  return out;
}

// Judges the text before the first ":" in any letter case: "File:x" passes, "x" and "other:x" do
// not. "file:a:b" passes here too; loadTemplate refuses it later.
bool knownTemplateKind(const std::string& templateName) {
  auto colon = templateName.find(':');
  if (colon == std::string::npos) return false;
  std::string kind = velkit::lower(templateName.substr(0, colon));
  return kind == "builtin" || kind == "file";
}

// The pointer is taken by value because start collects these coroutines first and awaits them
// after its own copy is gone. The bool carries no news; it gives the collected awaitables a result
// type.
asio::awaitable<bool> setUp(AppCore* core, std::shared_ptr<Predicate> p) {
  co_await core->predicateSetup(std::move(p));
  co_return true;
}

}  // namespace

struct IOpPredicateAutoRunner : IOp {
  static constexpr const char* doc = R"(Create/enable or stop named predicate DSL configurations.

    Usage:
        auto <action> <template> <name> [properties...]

    Arguments:
        * action: Action to perform (start, stop, preview, report, report-all)
        * template: Template name (builtin:name or file:name)
        * name: Instance name for this configuration
        * properties: Key-value pairs for template variables

    Returns:
        None (manages predicate templates)

    Examples:
        # Start a predicate
        auto start builtin:algo_flipper.dsl spy-flipper watch_symbol=SPY

        # Stop a predicate
        auto stop builtin:algo_flipper.dsl spy-flipper

        # Preview a template
        auto preview builtin:algo_flipper.dsl spy-flipper
    )";

  std::string action;
  std::string templateName;
  std::string name;
  TemplateProperties properties;

  std::vector<DArg> argmap() override {
    return {
        velkit::arg("action", action, velkit::lower,
                    {.verify =
                         [](const std::string& a) {
                           // These five words are the ones run branches on; a new action has to be
                           // added in both places.
                           return a == "start" || a == "stop" || a == "preview" || a == "report-all" || a == "report";
                         },
                     .desc = "Command for predicate runner. one of: start, stop, report",
                     .expected = "one of start, stop, preview, report, report-all"}),
        velkit::arg("templateName", templateName,
                    {.verify = knownTemplateKind,
                     .desc = "Name of template to pull for applying replacements and creating predicates. Note: "
                             "template format is kind:name where kind is `builtin` or `file`",
                     .expected = "builtin:NAME or file:NAME"}),
        velkit::arg("name", name,
                    {.desc = "Name for template+parameters combination (scoped to `templateName` for all operations)"}),
        velkit::arg("*properties", properties, toProperties, {.desc = "key-value parameters used in template"}),
    };
  }

  // Row references in property values become the rows' symbols.
  TemplateProperties& parseProperties() {
    // Values change in place, so later calls see the symbols. A value without ":" skips the scan.
    for (auto& [key, value] : properties)
      if (value.find(':') != std::string::npos) value = state->quotes().scanStringReplacePositionsWithSymbols(value);
    return properties;
  }

  void loadTemplate(WhenruleTemplates& templates) {
    // Kind and name are looked up in lower case, but templateName itself is handed on as typed.
    // The other template calls pass that same spelling.
    std::string lowered = velkit::lower(templateName);
    std::vector<std::string> parts;
    // Splits at every ":": "builtin:x.dsl" gives two parts, "file:a:b" gives three and is refused.
    // Nothing after the colon, as in "file:", still counts as an empty second part.
    for (std::size_t from = 0;;) {
      auto colon = lowered.find(':', from);
      parts.push_back(lowered.substr(from, colon == std::string::npos ? std::string::npos : colon - from));
      if (colon == std::string::npos) break;
      from = colon + 1;
    }
    if (parts.size() != 2)
      throw velkit::ValueError("templateName must be kind:name with one ':' - given " + templateName);
    parseProperties();
    if (parts[0] == "builtin")
      templates.from_builtin(parts[1], templateName);
    else if (parts[0] == "file")
      templates.from_file(parts[1], templateName);
    else
      throw velkit::ValueError("templateName arg must have namespace builtin: or file: - given " + templateName);
  }

  asio::awaitable<void> start(WhenruleTemplates& templates) {
    loadTemplate(templates);
    auto [created_count, start_ids, all_ids] = templates.activate(templateName, name, properties, true);
    (void)created_count;
    // Setup covers all_ids, not just start_ids, and skips an id for which the runtime has no
    // predicate. The setups are awaited together before the loop below activates the first id.
    std::vector<asio::awaitable<bool>> setups;
    for (long long id : all_ids)
      if (auto p = state->whenruleRuntime()[id]) setups.push_back(setUp(state, p));
    co_await velkit::gatherAll(std::move(setups));
    for (long long id : start_ids) {
      spdlog::info("Starting whenrule predicate id: {}", id);
      state->whenruleRuntime().activate(id);
    }
  }

  asio::awaitable<Value> run() override {
    WhenruleTemplates& templates = state->whenruleTemplates();
    if (action == "preview") {
      // Loading comes first here as well, so a preview does not depend on an earlier start.
      loadTemplate(templates);
      spdlog::info("[{}] {}", templateName, templates.preview_template(templateName, properties));
    } else if (action == "start") {
      co_await start(templates);
    } else if (action == "stop") {
      templates.deactivate(templateName, name);
    } else if (action == "report-all") {
      spdlog::info("{}", prettyValue(templates.get_system_health_report()));
    } else if (action == "report") {
      spdlog::info("[{} :: {}] :: {}", templateName, name,
                   prettyValue(templates.get_performance_summary(templateName, name)));
      spdlog::info("[{} :: {}] :: {}", templateName, name,
                   prettyValue(templates.get_performance_events(templateName, name)));
    } else {
      spdlog::error("[{} :: {}] :: Unknown command?", templateName, name);
    }
    co_return nullptr;
  }
};

}  // namespace quorvane

QUORVANE_COMMAND(predicates, auto, IOpPredicateAutoRunner, "auto")
