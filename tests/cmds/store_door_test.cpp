// Every change of the live view and the store passes one door: a write the store refuses (a full
// disk) fails the line with the store's reason and changes nothing, and once the session's stop
// is requested nothing is saved, whatever road the write took. Tables over every command that
// writes, on a store file of the test's own.
#include <signal.h>

#include <boost/asio/co_spawn.hpp>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "quorvane/core/quote_view.hpp"
#include "quorvane/core/store.hpp"
#include "sim_fixture.hpp"
#include "support/scratch_dir.hpp"
#include "support/store_hold.hpp"
#include "velkit/errors.hpp"

namespace qtest {

namespace {

const std::string kFull = "database or disk is full";

// A command line that writes, after the lines that set its scene.
struct Writer {
  const char* name;
  std::vector<std::string> scene;
  std::string line;
  // The line only schedules the writing line: it runs once the clock reaches it.
  bool scheduled = false;
  // The scene's snapshot of the view is dropped from the store, so that the line has one to write.
  bool snapshotDropped = false;
};

const std::vector<Writer>& writers() {
  static const std::vector<Writer> all = {
      {"add", {"add SPY MSFT"}, "add NVDA"},
      {"add, several names", {"add SPY MSFT"}, "add NVDA AMD"},
      {"rm", {"add SPY MSFT"}, "rm :1"},
      {"rm, several rows", {"add SPY MSFT AAPL"}, "rm :0 :2"},
      {"grpjoin, a new group", {"add SPY"}, "grpjoin tech NVDA"},
      {"grpjoin, a group held", {"grpjoin tech AAPL"}, "grpjoin tech NVDA"},
      {"grpstash", {"add SPY"}, "grpstash two AAPL MSFT"},
      {"grperase, several groups", {"grpjoin one AAPL", "grpjoin two MSFT"}, "grperase one two"},
      {"grpdrop", {"grpjoin tech AAPL MSFT", "add AAPL"}, "grpdrop tech AAPL"},
      {"grpreload", {"add SPY", "grpjoin tech NVDA AMD"}, "grpreload tech"},
      {"grpfreeze", {"add SPY MSFT"}, "grpfreeze", false, true},
      {"chain (its cache)", {"add SPY"}, "chain SPY"},
      {"straddle (the chain's cache)", {"add SPY"}, "straddle SPY 10"},
      {"align", {"add SPY"}, "align SPY"},
      {"fast (the chain's cache)", {"add SPY"}, "fast SPY c :0 0 :0 1 preview"},
      {"advice", {"add SPY"}, "advice"},
      {"a rule (its quote's row)", {"add SPY"}, "whenrule NVDA last > 1000000: say up"},
      {"ordpin (an open order's row)", {"add SPY", "buy NVDA 1 LMT @ 100", "rm :1"}, "ordpin"},
      {"positions (its options' rows)",
       {"add SPY", "buy SPY260717C00650000 1 MKT", "buy SPY260717C00660000 1 MKT", "rm :1 :2"},
       "positions"},
      {"a scheduled line", {"add SPY"}, R"(plannew later "4/10/2026 10:00:05" "add NVDA")", true},
  };
  return all;
}

}  // namespace

class StoreDoorTest : public SimCmdTest {
 protected:
  testsupport::StoreHold hold;
  testsupport::ScratchDir dir;

  void TearDown() override {
    startSim();  // the store file is closed before the folder goes
    SimCmdTest::TearDown();
  }

  // A fresh session on the simulated broker over a new store file.
  void startOnFile(const std::string& name) {
    auto b = std::make_unique<SimBroker>(ioc.get_executor(), marketBrokerCalendar(), 42);
    sim = b.get();
    auto services = core->services;
    core = std::make_unique<AppCore>(ioc.get_executor(), std::move(b),
                                     AppCore::Options{0, (dir / (name + ".sqlite")).string()});
    core->services = std::move(services);
    cmds::attach(*core, *dispatch);
    await(sim->connect(0));
  }

  // What the session holds: the rows of the view and every stored entry.
  struct Held {
    std::vector<std::string> rows;
    std::vector<std::pair<CacheKey, Value>> stored;
    bool operator==(const Held&) const = default;
  };
  Held held() {
    Held h{rowKeys(), {}};
    for (const auto& k : core->cache().keys()) h.stored.emplace_back(k, core->cache().get(k, nullptr));
    return h;
  }
  // The rows the next start restores: the keys of the stored snapshot's contracts.
  std::vector<std::string> savedRows() {
    std::vector<std::string> out;
    auto snap = core->cache().get(core->quotes().clientSnapshotKey());
    if (snap && snap->contains("contracts"))
      for (const auto& cv : (*snap)["contracts"]) out.push_back(core->contracts().lookupKey(contractFromValue(cv)));
    return out;
  }

  // Runs the writer's line (and the line it schedules) to its end; answers how it failed: the
  // line's error, or for a scheduled line the failure it logged; empty when it did not fail.
  std::string attempt(const Writer& w, std::exception_ptr* failure = nullptr) {
    std::exception_ptr failed;
    bool done = false;
    sink->lines.clear();
    asio::co_spawn(ioc, core->buildAndRun(w.line), [&](std::exception_ptr e, Value) {
      failed = e;
      done = true;
    });
    EXPECT_TRUE(runUntil([&] { return done; }));
    if (w.scheduled && !failed) {
      clock->advance(std::chrono::seconds(10));
      EXPECT_TRUE(runUntil([&] { return core->stop().requested() || sink->contains("Removed scheduled event!"); }));
    }
    runTasksToEnd();
    for (int turn = 0; turn < 1000 && ioc.poll() != 0; ++turn) {
    }
    if (failure) *failure = failed;
    if (failed) return velkit::describe(failed);
    for (const auto& l : sink->lines)
      if (l.find("Scheduled event failed?") != std::string::npos) return l;
    return "";
  }

  void setScene(const Writer& w, const std::string& store) {
    startOnFile(store);
    for (const auto& l : w.scene) run(l);
    if (w.snapshotDropped) core->cache().del(core->quotes().clientSnapshotKey());
  }
};

// A store that refuses every write (a full disk): the line fails naming the store's reason, the
// view and the store are as before it, and no order left. Once space returns, a later save
// keeps what the user was told: the saved view is the view, the refused change nowhere in it.
TEST_F(StoreDoorTest, ALineTheStoreRefusesChangesNothing) {
  int n = 0;
  for (const auto& w : writers()) {
    SCOPED_TRACE(w.name);
    setScene(w, "refused" + std::to_string(n++));
    const Held before = held();
    const std::size_t trades = sim->trades().size();
    hold.refuseWrites(true);
    const std::string failure = attempt(w);
    hold.refuseWrites(false);
    EXPECT_NE(failure.find(kFull), std::string::npos) << failure;
    EXPECT_EQ(failure.find("No chain"), std::string::npos) << failure;
    EXPECT_EQ(held(), before);
    EXPECT_EQ(sim->trades().size(), trades);

    run("add QQQ");
    std::vector<std::string> rows = before.rows;
    rows.push_back("QQQ");
    EXPECT_EQ(rowKeys(), rows);
    EXPECT_EQ(savedRows(), rows);
  }
}

// With a store that takes them, the table's lines do write, and the saved view is the view.
TEST_F(StoreDoorTest, EveryWriterWritesWhenTheStoreTakesIt) {
  int n = 0;
  for (const auto& w : writers()) {
    SCOPED_TRACE(w.name);
    setScene(w, "taken" + std::to_string(n++));
    const Held before = held();
    const std::string answer = attempt(w);
    EXPECT_NE(held(), before) << answer;
    EXPECT_EQ(savedRows(), rowKeys());
  }
}

// The session's stop requested as the line's write is about to run: nothing is saved and the
// view takes no change, whatever road the write took; the line ends cancelled.
TEST_F(StoreDoorTest, NothingIsSavedOnceTheStopIsRequested) {
  int n = 0;
  for (const auto& w : writers()) {
    SCOPED_TRACE(w.name);
    setScene(w, "stopped" + std::to_string(n++));
    const Held before = held();
    bool stoppedAtWrite = false;
    hold.onChange([&] {
      if (stoppedAtWrite) return;
      stoppedAtWrite = true;
      core->stop().request(SIGTERM);
    });
    std::exception_ptr failure;
    const std::string answer = attempt(w, &failure);
    hold.onChange(nullptr);
    EXPECT_TRUE(stoppedAtWrite);
    EXPECT_TRUE(w.scheduled || velkit::isCancellation(failure)) << answer;
    EXPECT_EQ(held(), before);
  }
}

// The store's own writes are whole: a run of them the store refuses part-way keeps none.
TEST_F(StoreDoorTest, AtomicWritesKeepAllOrNone) {
  startOnFile("atomic");
  Cache& store = core->cache();
  store.set({"groups", "a"}, nameSet({"AAPL"}));
  EXPECT_THROW(store.atomically([&] {
    store.set({"groups", "b"}, nameSet({"MSFT"}));
    store.del({"groups", "a"});
    throw velkit::ValueError("refused part-way");
  }),
               velkit::ValueError);
  EXPECT_EQ(store.keys(), (std::vector<CacheKey>{{"groups", "a"}}));
  hold.refuseWrites(true);
  EXPECT_THROW(store.del({"groups", "a"}), StoreRefused);
  hold.refuseWrites(false);
  EXPECT_TRUE(store.del({"groups", "a"}));
}

}  // namespace qtest
