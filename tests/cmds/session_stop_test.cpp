// Once the session's stop has been requested (a signal that ends the session arrived, however
// late the loop hears of it), no road starts work: a line, a command run by name inside a line
// already under way, a rule due then, a background task. The view gains no row after the stop.
#include <signal.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/system_error.hpp>
#include <functional>
#include <vector>

#include "quorvane/core/quote_view.hpp"
#include "quorvane/core/store.hpp"
#include "quorvane/core/tasks.hpp"
#include "quorvane/core/whenrule_runtime.hpp"
#include "sim_fixture.hpp"
#include "velkit/errors.hpp"
#include "velkit/value.hpp"

namespace qtest {

TEST_F(SimCmdTest, NothingStartsOnceTheStopIsRequested) {
  struct Road {
    const char* name;
    // Requests the stop and starts the road's work, in the order the road needs; answers
    // whether that work ran.
    std::function<bool()> go;
  };
  // A line run to its end on the loop, the stop coming at the turn after its start: the
  // commands it runs by name start later than that.
  auto lineWithStopDuring = [this](const std::string& line) {
    return [this, line] {
      std::exception_ptr failure;
      bool done = false;
      std::size_t rowsAtStop = 0;
      std::vector<CacheKey> storedAtStop;
      boost::asio::co_spawn(ioc, core->buildAndRun(line), [&](std::exception_ptr e, Value) {
        failure = e;
        done = true;
      });
      boost::asio::post(ioc, [&] {
        core->stop().request(SIGTERM);
        // What came before the stop stays, and only that.
        rowsAtStop = core->quotes().quoteState.size();
        storedAtStop = core->cache().keys();
      });
      EXPECT_TRUE(runUntil([&] { return done; }));
      // Nothing the line started runs on after it: the loop settles with the stores as they were.
      for (int turn = 0; turn < 1000 && ioc.poll() != 0; ++turn) {
      }
      return !velkit::isCancellation(failure) || core->quotes().quoteState.size() != rowsAtStop ||
             core->cache().keys() != storedAtStop;
    };
  };
  const Road roads[] = {
      {"a typed line",
       [this] {
         core->stop().request(SIGTERM);
         try {
           run("add MSFT");
         } catch (const boost::system::system_error& e) {
           return e.code() != boost::asio::error::operation_aborted;
         }
         return true;
       }},
      {"align SPY (straddles by name)", lineWithStopDuring("align SPY")},
      {"advice (a straddle by name)", lineWithStopDuring("advice")},
      {"a rule due at the stop",
       [this] {
         auto& rules = core->whenruleRuntime();
         long long id = rules.parse("AAPL last > 0: add MSFT");
         await(core->predicateSetup(rules[id]));
         core->stop().request(SIGTERM);
         rules.activate(id);
         runTasksToEnd();
         return rules[id]->counts.firings != 0;
       }},
      {"a background task",
       [this] {
         core->stop().request(SIGTERM);
         bool ran = false;
         core->tasks().task_create("probe", [&ran]() -> boost::asio::awaitable<void> {
           ran = true;
           co_return;
         });
         runTasksToEnd();
         return ran;
       }},
  };
  for (const auto& road : roads) {
    SCOPED_TRACE(road.name);
    startSim();
    run("add AAPL");
    EXPECT_FALSE(road.go());
    runTasksToEnd();
    EXPECT_FALSE(core->quotes().quoteExists("MSFT"));
  }
}

}  // namespace qtest
