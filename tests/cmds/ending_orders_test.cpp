// Once the session's stop has been requested (a signal that ends the session arrived), no order
// or change leaves, whatever line comes: the line ends cancelled and the broker holds what it held.
#include <signal.h>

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

}  // namespace qtest
