// Once a signal that ends the session has arrived, no order or change leaves, whatever line was
// under way when it came: the line ends cancelled and the broker holds what it held. An arrival
// is the whole process's, so each line runs in a child process of its own.
#include <signal.h>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>
#include <cstdlib>

#include "sim_fixture.hpp"
#include "velkit/ending_signal.hpp"

namespace qtest {

TEST_F(SimCmdTest, NoOrderLeavesOnceTheSessionIsEnding) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // the child starts its own threads
  run("add AAPL");
  Value resting = run("buy AAPL 1 LMT @ 100");
  ASSERT_EQ(resting["status"], "Submitted") << resting.dump();
  const long long id = resting["orderId"].get<long long>();
  const std::string lines[] = {
      "buy AAPL 100 MKT", "buy AAPL 10 LMT @ 150", "fast AAPL 100", "scale AAPL 100 LMT @ 150.00",
      "modify " + std::to_string(id) + " @ 101",
  };
  // 0 when the line ended cancelled or placed nothing, and every order stands as it stood.
  auto runEnding = [&](const std::string& line) {
    const std::size_t before = sim->trades().size();
    velkit::noteEndingSignal(SIGTERM);
    try {
      run(line);
      runTasksToEnd();
    } catch (const boost::system::system_error& e) {
      if (e.code() != boost::asio::error::operation_aborted) return 2;
    }
    for (const auto& t : sim->trades())
      if (t->order.orderId == id && t->order.lmtPrice != 100.0) return 3;
    return sim->trades().size() == before ? 0 : 1;
  };
  for (const auto& line : lines) {
    SCOPED_TRACE(line);
    EXPECT_EXIT(std::_Exit(runEnding(line)), ::testing::ExitedWithCode(0), "");
  }
}

}  // namespace qtest
