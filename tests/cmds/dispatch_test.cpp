#include "fixture.hpp"

namespace qtest::dispatch_test {

namespace {
struct Probe : IOp {
  static constexpr const char* doc = "Probe.";
  std::string what;
  Value points = 10;
  std::vector<std::string> rest;
  std::vector<DArg> argmap() override {
    return {velkit::arg("what", what, velkit::lower),
            velkit::arg("points", points, velkit::toFloatValue, {.deflt = Value(10)}),
            velkit::arg("*rest", rest)};
  }
  asio::awaitable<Value> run() override { co_return Value{{"what", what}, {"points", points}, {"rest", rest}}; }
};

// Takes one word: "nest" runs the command "inner" without its word, "refuse" refuses in its run.
struct Picky : IOp {
  static constexpr const char* doc = "Picky.";
  std::string a;
  std::vector<DArg> argmap() override { return {velkit::arg("a", a)}; }
  asio::awaitable<Value> run() override {
    if (a == "nest") co_return co_await runoplive("inner", "");
    if (a == "refuse") throw velkit::ArgumentError("refused in run");
    co_return a;
  }
};

struct LateOp : IOp {
  static constexpr const char* doc = "Registered after the table was built.";
  asio::awaitable<Value> run() override { co_return nullptr; }
};

// Takes back the classes registered after it was made.
struct RegistryMark {
  std::size_t size = commandRegistry().size();
  ~RegistryMark() { commandRegistry().resize(size); }
};
}  // namespace

TEST_F(CmdTest, DispatcherBindsWordsDefaultsAndRest) {
  registry = {};
  velkit::CommandClass c{"Probe", {"probe"}, "Test", Probe::doc, [] { return std::make_unique<Probe>(); }};
  registry.push_back(c);
  dispatch = std::make_unique<cmds::Dispatch>(cmds::build_cmdtable(registry));
  cmds::attach(*core, *dispatch);

  Value r = run("probe ABC");
  EXPECT_EQ(r.dump(), R"({"what":"abc","points":10,"rest":[]})");  // default not converted
  r = run("probe x 5 \"a b\" c");
  EXPECT_EQ(r.dump(), R"({"what":"x","points":5.0,"rest":["a b","c"]})");
  EXPECT_THROW(run("probe"), velkit::ArgumentError);
  EXPECT_THROW(run("probe x notanumber"), velkit::ArgumentError);
  EXPECT_THROW(run("probe \"x"), velkit::LineSyntaxError);
  EXPECT_THROW(run("bogus"), velkit::UnknownCommand);
}

// An argument error carries the usage lines of the command that refused its words, whichever
// command ran it; a line that does not split carries none.
TEST_F(CmdTest, ArgumentErrorsCarryTheRefusingCommandsUsage) {
  registry = {};
  for (std::string name : {"outer", "inner"}) {
    std::string doc = "Picky.\n\n    Usage:\n        " + name + " <a>\n        " + name + " nest\n";
    registry.push_back({"Picky", {name}, "Test", doc, [] { return std::make_unique<Picky>(); }});
  }
  dispatch = std::make_unique<cmds::Dispatch>(cmds::build_cmdtable(registry));
  cmds::attach(*core, *dispatch);

  struct Case {
    std::string line;
    std::vector<std::string> usage;
  } cases[] = {
      {"outer", {"outer <a>", "outer nest"}},
      {"outer x y", {"outer <a>", "outer nest"}},
      {"outer refuse", {"outer <a>", "outer nest"}},
      {"outer nest", {"inner <a>", "inner nest"}},
      {"outer \"x", {}},
  };
  for (const auto& c : cases) {
    try {
      run(c.line);
      ADD_FAILURE() << "no error for " << c.line;
    } catch (const velkit::ArgumentError& e) {
      EXPECT_EQ(e.usage, c.usage) << c.line;
    }
  }
  EXPECT_EQ(run("outer fine"), Value("fine"));
}

TEST(CmdTable, DuplicateNamesAreRefusedWithTheirMessages) {
  auto cls = [](std::string name, std::string cat, std::vector<std::string> names) {
    return velkit::CommandClass{std::move(name), std::move(names), std::move(cat), "", nullptr};
  };
  struct Case {
    velkit::CommandRegistry reg;
    std::string message;
  } cases[] = {
      {{cls("A", "Quotes", {"x", "x"})}, "Duplicate command name 'x' in category 'Quotes': A and A"},
      {{cls("A", "Quotes", {"x"}), cls("B", "Quotes", {"y", "x"})},
       "Duplicate command name 'x' in category 'Quotes': A and B"},
      {{cls("A", "Quotes", {"x"}), cls("B", "Utilities", {"x"})},
       "Duplicate command name 'x' across categories:\n  - Quotes: A\n  - Utilities: B"},
  };
  for (const auto& c : cases) {
    try {
      cmds::build_cmdtable(c.reg);
      ADD_FAILURE() << "no error for " << c.message;
    } catch (const velkit::ValueError& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
}

TEST(CmdTable, KeepsRegistrationOrderAndAliases) {
  auto cls = [](std::string name, std::string cat, std::vector<std::string> names) {
    return velkit::CommandClass{std::move(name), std::move(names), std::move(cat), "", nullptr};
  };
  velkit::CommandRegistry reg{cls("A", "Q", {"b", "a"}), cls("E", "Empty", {}), cls("C", "Q", {"c"})};
  auto t = cmds::build_cmdtable(reg);  // the table points into reg
  std::vector<std::string> cats, names;
  for (const auto& [cat, inner] : t) {
    cats.push_back(cat);
    for (const auto& [n, c] : inner) names.push_back(n + "=" + c->className);
  }
  EXPECT_EQ(cats, (std::vector<std::string>{"Q", "Empty"}));
  EXPECT_EQ(names, (std::vector<std::string>{"b=A", "a=A", "c=C"}));
}

// Packages load in their fixed order and modules in their listed order within one, so the
// table's categories and names follow that order (whatever modules a package holds today).
TEST(CmdTable, ProductionTableLoadsInOrder) {
  const auto& t = cmds::loadCommandPackage();
  auto inOrder = [](const std::vector<std::string>& got, const std::vector<std::string>& order) {
    std::size_t at = 0;
    for (const auto& g : got) {
      while (at < order.size() && order[at] != g) ++at;
      if (at == order.size()) return false;
    }
    return true;
  };
  std::vector<std::string> cats;
  for (const auto& [cat, inner] : t) cats.push_back(cat);
  // The research modules register (in the quotes package) before the table is built, so their
  // category leads.
  // sec's module names the category "Quotes", which the indicators share.
  EXPECT_TRUE(inOrder(cats, {"Live Market Quotes", "Connection", "Order Management", "Portfolio",
                             "Predicate Management", "Quote Management", "Quotes", "Schedule Management",
                             "Task Management", "Utilities"}));
  ASSERT_NE(t.find("Quotes"), nullptr);
  EXPECT_EQ((*t.find("Quotes")->find("sec"))->className, "IOpSec");
  ASSERT_NE(t.find("Live Market Quotes"), nullptr);
  std::vector<std::string> quotes;
  for (const auto& [name, cls] : *t.find("Live Market Quotes"))
    if (name == "add" || name == "align" || name == "chain" || name == "ordpin" || name == "prequalify" ||
        name == "remove" || name == "rm")
      quotes.push_back(name + "=" + cls->className);
  EXPECT_EQ(quotes, (std::vector<std::string>{"add=IOpQuotesAdd", "align=IOpQuotesAlign", "chain=IOpOptionChain",
                                              "ordpin=IOpQuotesAddFromOrderId", "prequalify=IOpPreQualify",
                                              "remove=IOpLiveRowsRemove", "rm=IOpLiveRowsRemove"}));
  ASSERT_NE(t.find("Quote Management"), nullptr);
  EXPECT_EQ((*t.find("Quote Management")->find("grpfreeze"))->className, "IOpQuoteSaveClientSnapshot");
  ASSERT_NE(t.find("Utilities"), nullptr);
  EXPECT_EQ((*t.find("Utilities")->find("clear"))->className, "IOpClearDetails");
}

// A module registering after the table was built stays out of it, and the table's classes stay
// readable however many registrations follow (a memory checker sees any stale pointer).
TEST(CmdTable, LateRegistrationsLeaveTheTableIntact) {
  const auto& table = cmds::loadCommandPackage();
  std::vector<std::string> before;
  for (const auto& [cat, inner] : table)
    for (const auto& [name, cls] : inner) before.push_back(cat + "/" + name + "=" + cls->className);

  RegistryMark mark;
  for (int i = 0; i < 2000; ++i) command<LateOp>("LateOp", {"late" + std::to_string(i)}, "Late");

  std::vector<std::string> after;
  for (const auto& [cat, inner] : table)
    for (const auto& [name, cls] : inner) {
      after.push_back(cat + "/" + name + "=" + cls->className);
      EXPECT_NE(std::find(cls->names.begin(), cls->names.end(), name), cls->names.end()) << name;
    }
  EXPECT_EQ(after, before);
  EXPECT_EQ(table.find("Late"), nullptr);

  // The dispatcher built from the table still runs its commands, and the late word is unknown to it.
  cmds::Dispatch d;
  const auto* set = d.d->find("set");
  ASSERT_NE(set, nullptr);
  EXPECT_NE(set->create(), nullptr);
  EXPECT_EQ(d.d->find("late7"), nullptr);
  EXPECT_EQ(commandRegistry().back().names, std::vector<std::string>{"late1999"});
}

}  // namespace qtest::dispatch_test
