// Quote group commands: grpjoin, grpstash, grpshow, grpdrop, grpreload, grpprune, grperase,
// and tintfetch with the core's toolbar style.
#include "fixture.hpp"
#include "quorvane/cmds/quote_mgmt/groups.hpp"

namespace qtest {

// Drives the quote group commands through `run` and checks four outcomes: the returned value, the
// group left in the store, the logged lines and the calls passed on to the broker or to other
// commands. Groups live in the core's cache under {"quotes", name}, as a set of names, a plain
// list or a map with "contracts", and the commands treat these shapes differently. `SetUp` first
// registers contracts through the base fixture, so a test can type their symbols and have them
// qualify. Tests on delegation swap the called command for a recorder with `useStandIns`; the
// others run the real command.
class GroupsTest : public CmdTest {
 protected:
  Contract aapl, msft, spy, call500, call510;
  void SetUp() override {
    CmdTest::SetUp();
    aapl = stock("AAPL", 265598);
    msft = stock("MSFT", 272093);
    spy = stock("SPY", 756733);
    call500 = option("SPY", "20260417", 500, "C", 11);
    call510 = option("SPY", "20260417", 510, "C", 12);
  }
  Cache& store() { return core->cache(); }
  // Gives the raw stored value, so a test can tell a missing group (no value) from one that is
  // stored but empty.
  std::optional<Value> group(const std::string& name) { return store().get({"quotes", name}); }
  void putGroup(const std::string& name, const Value& v) { store().set({"quotes", name}, v); }
  // Builds the same shape that grpfreeze saves for a client's view, a map whose "contracts" list
  // keeps the order given.
  Value contractsMap(const std::vector<Contract>& cs) {
    Value list = Value::array();
    for (const auto& c : cs) list.push_back(toValue(c));
    return Value{{"contracts", list}};
  }
  // Sink lines have the form "level|text". This keeps one level in logged order and cuts the
  // prefix, so "error|No groups provided!" comes back as "No groups provided!".
  std::vector<std::string> linesAt(const std::string& level) const {
    std::vector<std::string> out;
    for (const auto& l : sink->lines)
      if (l.rfind(level + "|", 0) == 0) out.push_back(l.substr(level.size() + 1));
    return out;
  }
};

// ------------------------------------------------------------------ grpjoin / grpstash

TEST_F(GroupsTest, JoinCreatesAGroupOfTheQualifiedWordsAsTyped) {
  // "spy" qualifies like "SPY" but is kept as typed, so both spellings are stored. The answer
  // lists the second "SPY" again, while the stored set holds it once. ZZZZ is not registered and
  // therefore fails.
  Value r = run("grpjoin newgroup SPY spy ZZZZ SPY");
  EXPECT_EQ(r.dump(), R"({"added":["SPY","spy","SPY"],"failed":["ZZZZ"]})");
  EXPECT_EQ(group("newgroup"), nameSet({"SPY", "spy"}));
  EXPECT_EQ(linesAt("error"), std::vector<std::string>{"[newgroup] No quote group found. Creating new quote group!"});
  EXPECT_EQ(scripted->qualifyCalls.size(), 1u);
}

TEST_F(GroupsTest, JoinAddsToAStoredGroupAndTreatsAnEmptyOneAsMissing) {
  putGroup("tech", nameSet({"AAPL"}));
  EXPECT_EQ(run("grpjoin tech MSFT AAPL").dump(), R"({"added":["MSFT","AAPL"],"failed":[]})");
  EXPECT_EQ(group("tech"), nameSet({"AAPL", "MSFT"}));
  EXPECT_TRUE(linesAt("error").empty());

  putGroup("empty", nameSet({}));
  // An empty stored group logs the same "creating" error as a missing one. Joining no words still
  // asks the broker once, with an empty list, and leaves an empty set behind.
  EXPECT_EQ(run("grpjoin empty").dump(), R"({"added":[],"failed":[]})");
  EXPECT_EQ(group("empty"), nameSet({}));
  EXPECT_EQ(linesAt("error").size(), 1u);
  ASSERT_EQ(scripted->qualifyCalls.size(), 2u);
  EXPECT_TRUE(scripted->qualifyCalls[1].first.empty());
}

TEST_F(GroupsTest, JoinFailsAContractWithoutIdAndJudgesASpreadByItsLegs) {
  // An id of 0 means the contract did not qualify, even though the broker knows the symbol.
  stock("NOID", 0);
  // The strike is written in thousandths, so 00500000 is 500 and 00999000 is 999. The first spread
  // passes because both legs are registered; the second fails because no 999 call is.
  Value r = run(R"(grpjoin g NOID "BUY 1 SPY260417C00500000 SELL 1 SPY260417C00510000" "BUY 1 SPY260417C00999000")");
  EXPECT_EQ(r.dump(), R"({"added":["BUY 1 SPY260417C00500000 SELL 1 SPY260417C00510000"],"failed":["NOID","BUY 1 SPY260417C00999000"]})");
  EXPECT_EQ(group("g"), nameSet({"BUY 1 SPY260417C00500000 SELL 1 SPY260417C00510000"}));
  EXPECT_EQ(scripted->qualifyCalls.size(), 1u);  // every word and leg in one call
}

// A change made while the names are being qualified is kept.
TEST_F(GroupsTest, JoinMergesIntoTheGroupAsStoredAfterQualifying) {
  putGroup("tech", nameSet({"AAPL"}));
  // The hook runs while the command waits for the broker. NVDA survives only if the command reads
  // the group again afterwards instead of writing back the copy it started from.
  scripted->onQualify = [&] { putGroup("tech", nameSet({"AAPL", "NVDA"})); };
  run("grpjoin tech MSFT");
  EXPECT_EQ(group("tech"), nameSet({"AAPL", "MSFT", "NVDA"}));
}

TEST_F(GroupsTest, JoinLeavesAContractsMapAlone) {
  Value snap = contractsMap({aapl});
  putGroup("client-7", snap);
  // A snapshot is refused before the broker is asked: the answer is null, one error is logged and
  // the stored value is unchanged.
  EXPECT_TRUE(run("grpjoin client-7 MSFT").is_null());
  EXPECT_EQ(group("client-7"), snap);
  EXPECT_EQ(linesAt("error").size(), 1u);
  EXPECT_TRUE(scripted->qualifyCalls.empty());

  // Also when the map appears while the names are qualified.
  putGroup("tech", nameSet({"AAPL"}));
  // Here the first check sees a name set and passes, so the shape has to be checked again after
  // qualifying, or the names would overwrite the snapshot.
  scripted->onQualify = [&] { putGroup("tech", snap); };
  EXPECT_TRUE(run("grpjoin tech MSFT").is_null());
  EXPECT_EQ(group("tech"), snap);
}

TEST_F(GroupsTest, StashReplacesTheGroupWithTheQualifiedWords) {
  putGroup("client-7", contractsMap({aapl}));
  // Unlike grpjoin, grpstash overwrites a contracts map. The answer and the info line keep the
  // repeated AAPL, while the stored set drops it.
  EXPECT_EQ(run("grpstash client-7 AAPL ZZZZ aapl AAPL").dump(),
            R"({"added":["AAPL","aapl","AAPL"],"failed":["ZZZZ"]})");
  EXPECT_EQ(group("client-7"), nameSet({"AAPL", "aapl"}));
  EXPECT_EQ(linesAt("info"), std::vector<std::string>{"[client-7] ['AAPL', 'aapl', 'AAPL']"});

  // With no words the group is stored as an empty set; it is not deleted.
  EXPECT_EQ(run("grpstash client-7").dump(), R"({"added":[],"failed":[]})");
  EXPECT_EQ(group("client-7"), nameSet({}));
  EXPECT_EQ(linesAt("info").back(), "[client-7] []");
  EXPECT_TRUE(linesAt("error").empty());
}

// ------------------------------------------------------------------ grpshow

TEST_F(GroupsTest, ShowReportsEveryGroupKindWithItsLiveMembers) {
  // These two names make the blank removal visible. "." sorts before "2", so "AB.C" comes first
  // once the blanks are gone; with them, "AB    26..." would come first, since a blank sorts
  // before ".".
  Contract dotted = stock("AB.C", 31);
  Contract abCall = option("AB", "20260417", 10, "C", 32);  // local symbol "AB    260417C00010000"
  putGroup("tech", nameSet({"NVDA", "AAPL", "msft"}));
  putGroup("listed", Value::array({"SPY", "AAPL"}));
  putGroup("odd", Value{{"symbols", {"AAPL"}}});
  // Entries of other kinds share the store, one of them even under a group's name. They must not
  // show up as groups.
  store().set({"colors", "client-7"}, Value{{"colors", {{"toolbar", "x"}}}});
  store().set({"chains", "SPY"}, Value{{"20260417", {500.0}}});
  addRow(aapl);
  addRow(msft);
  addRow(abCall);
  putGroup("client-7", contractsMap({abCall, dotted}));  // after the rows, which save the view
  auto bare = std::make_shared<QuoteRecord>();  // no ticker: never live
  bare->contract = spy;
  // "SPY" is a member of "listed", so that group's live list would contain it if a record without
  // a ticker counted.
  core->quotes().quoteState["SPY"] = bare;

  Value r = run("grpshow");
  EXPECT_EQ(r.dump(),
            R"({"result":{"groups":{)"
            R"("client-7":{"symbols":["AB.C","AB260417C00010000"],"live":["AB260417C00010000"]},)"
            R"("listed":{"symbols":["AAPL","SPY"],"live":["AAPL"]},)"
            R"("odd":{"symbols":[],"live":[]},)"
            R"("tech":{"symbols":["AAPL","NVDA","msft"],"live":["AAPL"]}}}})");
  auto info = linesAt("info");
  ASSERT_GE(info.size(), 3u);
  EXPECT_EQ(info[0], "Groups: ['client-7', 'listed', 'odd', 'tech']");
  // Ordered by local symbol without its blanks: "AB.C" before "AB260417C00010000".
  EXPECT_EQ(info[1], "[client-7] Members (conIds): 31 32");
  // The printed form follows the stored shape: brackets for a list, braces for a set, and the
  // whole map when it has no contracts. Names are sorted in the first two.
  EXPECT_TRUE(sink->contains("[listed] Members: ['AAPL', 'SPY']"));
  EXPECT_TRUE(sink->contains("[odd] Members: {'symbols': ['AAPL']}"));
  EXPECT_TRUE(sink->contains("[tech] Members: {'AAPL', 'NVDA', 'msft'}"));
}

TEST_F(GroupsTest, ShowNamedGroupsOnceEachInOrderAlsoWhenMissing) {
  putGroup("a", nameSet({"AAPL"}));
  // The names are sorted and "a" is reported once. The missing "b" gets an empty entry in the
  // answer but is not created, as the empty listing after the erase shows.
  Value r = run("grpshow b a a");
  EXPECT_EQ(r.dump(), R"({"result":{"groups":{"a":{"symbols":["AAPL"],"live":[]},"b":{"symbols":[],"live":[]}}}})");
  EXPECT_TRUE(sink->contains("[b] Members: []"));
  EXPECT_EQ(run("grperase a").dump(), "null");
  EXPECT_EQ(run("grpshow").dump(), R"({"result":{"groups":{}}})");
}

// ------------------------------------------------------------------ grpdrop

TEST(GroupGlob, MatchesShellPatternsWithoutEscapes) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  // A pattern must cover the whole text and respects case. An unclosed "[" stands for itself. The
  // C++ literal "A\\*" is the pattern A\*, where the backslash is an ordinary character and the
  // star still matches anything, so it matches A\B.
  const Case cases[] = {
      {"MS*", "MSFT", true},       {"*", "", true},           {"?APL", "AAPL", true},
      {"[A-C]APL", "BAPL", true},  {"[!A]APL", "AAPL", false}, {"[AB", "[AB", true},
      {"A\\*", "A\\B", true},      {"aapl", "AAPL", false},   {"AAPL", "AAPL ", false},
      {"SPXW*", "SPXW260417C05000000", true},
  };
  for (const auto& c : cases) EXPECT_EQ(groups::globMatch(c.pattern, c.text), c.match) << c.pattern << " / " << c.text;
}

TEST_F(GroupsTest, DropTakesMatchedNamesOutOfANameGroup) {
  useStandIns({"remove"});
  putGroup("tech", nameSet({"AAPL", "MSFT", "MSTR"}));
  // MS* takes MSFT and MSTR, then the second pattern matches MSFT again. Each pattern is matched
  // against the members as they were at the start, hence three log lines for two dropped names.
  EXPECT_TRUE(run("qrm tech MS* MSFT").is_null());
  EXPECT_EQ(group("tech"), nameSet({"AAPL"}));
  EXPECT_EQ(linesAt("info"),
            (std::vector<std::string>{"Dropping quote: MSFT", "Dropping quote: MSTR", "Dropping quote: MSFT"}));
  // Editing a name group leaves the live quotes alone; only dropping from a contracts map or from
  // the live list removes quotes.
  EXPECT_TRUE(recorder("remove")->calls.empty());

  run("grpdrop tech aapl");
  EXPECT_EQ(group("tech"), nameSet({"AAPL"}));
  EXPECT_EQ(linesAt("warning"), std::vector<std::string>{"No matching symbols found?"});

  // A list loses its duplicates and is stored back as a set once something is dropped from it.
  putGroup("listed", Value::array({"AAPL", "AAPL", "MSFT"}));
  run("grpdrop listed MSFT");
  EXPECT_EQ(group("listed"), nameSet({"AAPL"}));

  // A map without contracts has nothing to match, so even "*" only adds a second warning and
  // leaves the map as it was.
  putGroup("odd", Value{{"symbols", {"AAPL"}}});
  run("grpdrop odd *");
  EXPECT_EQ(group("odd"), (Value{{"symbols", {"AAPL"}}}));
  EXPECT_EQ(linesAt("warning").size(), 2u);
}

// Contracts leave a snapshot by symbol; their ids go to `remove`, and a contract without an
// id goes by its own quote key, so a spread on another symbol stays.
TEST_F(GroupsTest, DropEditsAContractsMapAndRemovesTheMatchedQuotes) {
  useStandIns({"remove"});
  Contract qqq = stock("QQQ", 320227571);
  Contract qqqCall = option("QQQ", "20260417", 400, "C", 21);
  // `qqqSpread` also has a SPY leg, yet it must stay, because the pattern is compared with the
  // spread's own symbol and not with its legs.
  Contract spySpread = spread({call500, call510}), qqqSpread = spread({qqqCall, call500});
  // A spread's key is spelled from its legs' names, so the legs have to be known to the core
  // before the command runs.
  for (const auto& c : {call500, call510, qqqCall}) core->contracts().remember(c);
  Value snap = contractsMap({spy, call500, spySpread, qqqSpread, qqq});
  // The extra "symbols" entry shows that the edit replaces only "contracts" and keeps the map's
  // other keys.
  snap["symbols"] = {"SPY"};
  putGroup("client-7", snap);

  run("grpdrop client-7 SPY");
  Value expected = contractsMap({qqqSpread, qqq});
  expected["symbols"] = {"SPY"};
  EXPECT_EQ(group("client-7"), expected);
  const std::string spreadKey = "BUY 1 SPY260417C00500000 SELL 1 SPY260417C00510000";
  // The spread key contains blanks, so it is quoted to reach `remove` as one word beside the two
  // bare ids.
  EXPECT_EQ(recorder("remove")->calls, std::vector<std::string>{"756733 11 \"" + spreadKey + "\""});
  EXPECT_TRUE(sink->contains("Removing quotes: SPY -> 756733, SPY -> 11, SPY -> " + spreadKey));
}

TEST_F(GroupsTest, DropWithoutAGroupRemovesMatchingLiveQuotes) {
  // Both spreads use the same legs in opposite order. Their keys therefore begin differently, and
  // the second pattern matches only the first spread. The single 500 call also stays, since its
  // key has no "BUY 1" in front.
  Contract spySpread = spread({call500, call510}), otherSpread = spread({call510, call500});
  addRow(aapl);
  addRow(msft);
  addRow(call500);
  addRow(call510);
  addRow(spySpread);
  addRow(otherSpread);
  run(R"(grpdrop nothere MS* "BUY 1 SPY260417C00500000*")");
  EXPECT_EQ(rowKeys(), (std::vector<std::string>{"AAPL", "SPY260417C00500000", "SPY260417C00510000",
                                                 "BUY 1 SPY260417C00510000 SELL 1 SPY260417C00500000"}));
  EXPECT_FALSE(group("nothere"));
  EXPECT_EQ(linesAt("error"), std::vector<std::string>{"[nothere] No quote group found so using live quote list..."});
  EXPECT_TRUE(sink->contains("rm 272093 \"BUY 1 SPY260417C00500000 SELL 1 SPY260417C00510000\""));
}

// ------------------------------------------------------------------ grpreload

TEST_F(GroupsTest, ReloadAddsTheMembersAsWords) {
  useStandIns({"add"});
  // Names with blanks or a quote mark test the quoting: splitting the recorded line again must
  // give four words, not more. The stored set still has its four names afterwards.
  putGroup("tech", nameSet({"MSFT", "AAPL", "BUY 1 SPY260417C00500000 SELL 1 SPY260417C00510000", "odd\"name"}));
  EXPECT_EQ(run("grpreload tech"), true);
  EXPECT_EQ(recorder("add")->calls,
            std::vector<std::string>{velkit::joinWords(
                {"AAPL", "BUY 1 SPY260417C00500000 SELL 1 SPY260417C00510000", "MSFT", "odd\"name"})});
  EXPECT_EQ(velkit::splitWords(recorder("add")->calls[0]).size(), 4u);
  EXPECT_EQ(group("tech")->at("$set").size(), 4u);
}

TEST_F(GroupsTest, ReloadNamesTheContractsOfASnapshot) {
  useStandIns({"add"});
  putGroup("client-3", contractsMap({aapl, spread({call500, call510})}));
  EXPECT_EQ(run("grpreload client-3"), true);
  EXPECT_EQ(recorder("add")->calls,
            std::vector<std::string>{"AAPL \"BUY 1 SPY260417C00500000 SELL 1 SPY260417C00510000\""});
}

TEST_F(GroupsTest, ReloadOfAGroupWithoutMembersFails) {
  useStandIns({"add"});
  putGroup("empty", nameSet({}));
  putGroup("odd", Value{{"symbols", {"AAPL"}}});
  putGroup("Tech", nameSet({"AAPL"}));
  // Each name fails for its own reason: no members, a map without contracts, a different case from
  // the stored "Tech", and no entry at all.
  for (const char* name : {"empty", "odd", "tech", "nothere"}) {
    EXPECT_EQ(run(std::string("grpreload ") + name), false) << name;
    EXPECT_TRUE(sink->contains(std::string("No quote group found for name: ") + name));
  }
  EXPECT_TRUE(recorder("add")->calls.empty());
}

// ------------------------------------------------------------------ grpprune

TEST_F(GroupsTest, PruneDropsOptionsExpiredByTheCutoff) {
  useStandIns({"grpdrop"});
  // One leg expires on 11 April 2024 and the other on the 19th. The spread is dropped in each case
  // below, so one expired leg is enough.
  const std::string spreadOld = "BUY 1 SPY240411C00500000 SELL 1 SPY240419C00500000";
  // AAPL and the bare number carry no expiration and stay in each case. The other members cover a
  // symbol with a suffix, a Saturday date and a futures option.
  putGroup("my group", nameSet({"AAPL", "SPY240411C00500000", "SPY240412C00500000", "SPX240411C05000000-SPXW",
                                "SPY240413P00500000", spreadOld, "/ES240412C05000000", "1234567890"}));
  struct Case {
    std::chrono::system_clock::time_point now;
    std::vector<std::string> dropped;
  };
  // Members are walked in the set's (ascending) order.
  const Case cases[] = {
      {eastern(2024, 4, 12, 16, 14, 59), {spreadOld, "SPX240411C05000000-SPXW", "SPY240411C00500000"}},
      {eastern(2024, 4, 12, 16, 15),
       {"/ES240412C05000000", spreadOld, "SPX240411C05000000-SPXW", "SPY240411C00500000", "SPY240412C00500000"}},
      // Monday before the cut-off: the Sunday is the last expired day.
      {eastern(2024, 4, 15, 10, 0),
       {"/ES240412C05000000", spreadOld, "SPX240411C05000000-SPXW", "SPY240411C00500000", "SPY240412C00500000",
        "SPY240413P00500000"}},
  };
  // The cut-off is 16:15 Eastern: on Friday 12 April, options of that day stay at 16:14:59 and go
  // at 16:15:00. Since `grpdrop` is a recorder here, the group is not changed and each case starts
  // from the full set.
  for (const auto& c : cases) {
    clock->set(c.now);
    recorder("grpdrop")->calls.clear();
    run("grpprune \"my group\"");
    std::vector<std::string> words{"my group"};
    words.insert(words.end(), c.dropped.begin(), c.dropped.end());
    EXPECT_EQ(recorder("grpdrop")->calls, std::vector<std::string>{velkit::joinWords(words)});
  }
}

TEST_F(GroupsTest, PruneOfAMapOrAMissingGroup) {
  useStandIns({"grpdrop"});
  // For a contracts map, grpdrop is still called, with the group name and no patterns. An empty
  // name group is reported as missing and makes no further call.
  putGroup("client-7", contractsMap({call500}));
  run("grpprune client-7");
  EXPECT_EQ(recorder("grpdrop")->calls, std::vector<std::string>{"client-7"});
  putGroup("empty", nameSet({}));
  run("grpprune empty");
  EXPECT_EQ(recorder("grpdrop")->calls.size(), 1u);
  EXPECT_EQ(linesAt("error"), std::vector<std::string>{"No quote group found for name: empty"});
}

TEST_F(GroupsTest, PruneTakesExpiredOptionsOutOfTheGroupItself) {
  putGroup("global", nameSet({"SPY260409C00500000"}));
  putGroup("opts", nameSet({"SPY260409C00500000", "SPY260417C00500000", "AAPL"}));
  run("grpprune opts");
  EXPECT_EQ(group("opts"), nameSet({"AAPL", "SPY260417C00500000"}));
  EXPECT_EQ(group("global"), nameSet({"SPY260409C00500000"}));
  EXPECT_TRUE(sink->contains("Removing expired quote: SPY260409C00500000"));
}

// ------------------------------------------------------------------ grperase

TEST_F(GroupsTest, EraseDeletesEachNamedGroupInOrder) {
  putGroup("a", nameSet({"AAPL"}));
  putGroup("b", nameSet({"MSFT"}));
  putGroup("Alpha", nameSet({"SPY"}));
  putGroup("client-7", contractsMap({aapl}));
  store().set({"colors", "client-7"}, Value{{"colors", {}}});
  // The names are deduplicated and sorted with capitals first, so "Alpha" precedes "a". A missing
  // group is still announced, and the colors entry that shares the name client-7 stays.
  run("grperase b a a client-7 Alpha nothere");
  EXPECT_EQ(linesAt("info"), (std::vector<std::string>{"Deleting quote group: Alpha", "Deleting quote group: a",
                                                       "Deleting quote group: b", "Deleting quote group: client-7",
                                                       "Deleting quote group: nothere"}));
  EXPECT_EQ(store().keys(), (std::vector<CacheKey>{{"colors", "client-7"}}));
  run("grperase");
  EXPECT_EQ(linesAt("error"), std::vector<std::string>{"No groups provided!"});
}

// ------------------------------------------------------------------ tintfetch

TEST_F(GroupsTest, TintfetchAppliesAStoredToolbarStyle) {
  const Value style = {{"bottom-toolbar", "bg:#222222 #aaaaaa"}};
  store().set({"colors", "client-7"}, Value{{"colors", {{"toolbar", style}}}});
  store().set({"colors", "client-2"}, Value{{"colors", {{"toolbar", "reverse"}}}});
  // Without an id the command takes this client's own entry, client-7. In "2 5" only the first id
  // counts: nothing is stored for client 5, yet the call succeeds with client 2's style.
  EXPECT_EQ(run("tintfetch"), true);
  EXPECT_EQ(core->session().toolbarStyle(), style);
  EXPECT_EQ(run("tintfetch 2 5"), true);
  EXPECT_EQ(core->session().toolbarStyle(), "reverse");
  EXPECT_EQ(run("tintfetch 7"), true);
  EXPECT_EQ(core->session().toolbarStyle(), style);
  EXPECT_THROW(run("tintfetch two"), velkit::ArgumentError);
  EXPECT_TRUE(sink->lines.empty());
}

TEST_F(GroupsTest, TintfetchReportsMissingOrMalformedEntries) {
  const Value style = "reverse";
  core->session().updateToolbarStyle(style);
  struct Case {
    const char* id;
    Value entry;  // null: nothing stored
    bool result;
    Value styleAfter;
  };
  // A style must be text or a map, so a list is refused and the old style stays. An empty entry
  // also fails, but a filled one that just lacks "colors" or "toolbar" succeeds and resets the
  // style to null.
  const Case cases[] = {
      {"3", nullptr, false, style},
      {"4", Value::object(), false, style},
      {"5", Value{{"colors", 5}}, false, style},
      {"6", Value::array({1}), false, style},
      {"7", Value{{"colors", {{"toolbar", Value::array({1})}}}}, false, style},
      {"8", Value{{"other", 1}}, true, nullptr},
      {"9", Value{{"colors", {{"other", 1}}}}, true, nullptr},
  };
  for (const auto& c : cases) {
    // Cases 8 and 9 clear the style, so it is set again before each run; otherwise a later case
    // could not show that a failure leaves it unchanged.
    core->session().updateToolbarStyle(style);
    if (!c.entry.is_null()) store().set({"colors", std::string("client-") + c.id}, c.entry);
    EXPECT_EQ(run(std::string("tintfetch ") + c.id), c.result) << c.id;
    EXPECT_EQ(core->session().toolbarStyle(), c.styleAfter) << c.id;
  }
}

}  // namespace qtest
