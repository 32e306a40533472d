// Once the session's stop has been requested (a signal that ends the session arrived), no order
// or change leaves, whatever line comes: the line ends cancelled and the broker holds what it held.
// Cancels alone still leave.
#include <signal.h>

#include <algorithm>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include "sim_fixture.hpp"

namespace qtest {

TEST_F(SimCmdTest, NoOrderLeavesOnceTheSessionIsEnding) {
  const std::string lines[] = {"buy AAPL 100 MKT", "buy AAPL 10 LMT @ 150", "fast AAPL 100",
                               "scale AAPL 100 LMT @ 150.00", "modify {} @ 101"};
  for (const auto& pattern : lines) {
    SCOPED_TRACE(pattern);
    startSim();
    run("add AAPL");
    Value resting = run("buy AAPL 1 LMT @ 100");
    ASSERT_EQ(resting["status"], "Submitted") << resting.dump();
    const long long id = resting["orderId"].get<long long>();
    std::string line = pattern;
    if (auto at = line.find("{}"); at != std::string::npos) line.replace(at, 2, std::to_string(id));
    const std::size_t before = sim->trades().size();
    core->stop().request(SIGTERM);
    try {
      run(line);
      runTasksToEnd();
    } catch (const boost::system::system_error& e) {
      EXPECT_EQ(e.code(), boost::asio::error::operation_aborted);
    }
    EXPECT_EQ(sim->trades().size(), before);
    for (const auto& t : sim->trades()) {
      if (t->order.orderId == id) {
        EXPECT_EQ(t->order.lmtPrice, 100.0);
      }
    }
  }
}

// A cancel is the one thing that leaves after the stop: a scale-in that the ending stops cancels
// its own resting rungs, and leaves the user's own resting order alone.
TEST_F(SimCmdTest, AScaleInStoppedLeavesNoOrderOfItsOwnResting) {
  run("add AAPL");
  Value own = run("buy AAPL 1 LMT @ 100");
  ASSERT_EQ(own["status"], "Submitted") << own.dump();
  const long long ownId = own["orderId"].get<long long>();
  core->orders().scaleInPoll = std::chrono::milliseconds(1);
  auto resting = [this] {
    std::vector<long long> ids;
    for (const auto& t : sim->openTrades()) ids.push_back(t->order.orderId);
    return ids;
  };
  const auto before = resting();
  // The line ends; its task keeps its rungs resting.
  bool answered = false;
  boost::asio::co_spawn(ioc, core->buildAndRun("scale AAPL 9 LMT @ 150.00 rungs=3"),
                        [&](std::exception_ptr, Value) { answered = true; });
  ASSERT_TRUE(runUntil([&] { return answered && resting().size() == before.size() + 3; }));

  core->stop().request(SIGTERM);
  bool ended = false;
  boost::asio::co_spawn(ioc, core->endSession(), [&](std::exception_ptr, bool) { ended = true; });
  ASSERT_TRUE(runUntil([&] { return ended; }));
  ASSERT_TRUE(runUntil([&] { return resting() == before; })) << ::testing::PrintToString(resting());
  EXPECT_NE(std::find(before.begin(), before.end(), ownId), before.end());
  EXPECT_TRUE(sink->contains("Scale-In stopped: cancelled 3 open orders"));
}

}  // namespace qtest
