// How signals end a script: Ctrl-C cuts it short where it is, and the signals that end a
// process end the session as its end of input does, with the status shells give such a death.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/live_console.hpp"
#include "support/scratch_dir.hpp"
#include "support/silent_service.hpp"

namespace {

// The console on a live pipe at a moment the simulated market is open, its research services
// pointed at `service`.
std::unique_ptr<testsupport::LiveSession> startAtMarketHours(const testsupport::ScratchDir& dir,
                                                             const testsupport::SilentService& service) {
  const char* names[] = {"QUORVANE_SEC_URL", "QUORVANE_SEC_DATA_URL"};
  for (const char* name : names) ::setenv(name, service.url().c_str(), 1);
  ::setenv("QUORVANE_SEC_CACHE", (dir / "sec-cache").c_str(), 1);
  auto live = std::make_unique<testsupport::LiveSession>(
      dir.path(), std::vector<std::string>{"--seed", "7", "--data-dir", (dir / "data").string(), "--sim-time",
                                           "2026-12-15 11:00"});
  for (const char* name : names) ::unsetenv(name);
  ::unsetenv("QUORVANE_SEC_CACHE");
  return live;
}

// Whether the session placed an order: its result on standard output, or its log line.
bool placedAnOrder(const testsupport::Session& s) {
  return s.out.find("\"orderId\"") != std::string::npos || s.err.find("Placed:") != std::string::npos;
}

// Ctrl-C, SIGTERM or SIGHUP while a long line runs ends the script there with the status of a
// death by that signal: the long line is stopped in order and the order line after it never
// runs, whatever the long line waits on (the simulated market, a service that does not answer),
// whether it was typed or run by expand with its sibling lines beside it.
TEST(SessionSignals, ASignalDuringALongLineRunsNoLineAfterIt) {
  struct Line {
    std::string text;
    std::vector<std::string> shown;  // printed once the line runs; none: it waits on the service
  } lines[] = {
      {"depth AAPL 30", {"AAPL :: 1 of 30"}},
      {"expand depth {AAPL,MSFT} 30", {"AAPL :: 1 of 30", "MSFT :: 1 of 30"}},
      {"investors 1067983", {}},
      {"expand investors {1067983,320193}", {}},
  };
  const std::pair<int, int> signals[] = {{SIGINT, 130}, {SIGTERM, 143}, {SIGHUP, 129}};
  for (const auto& line : lines)
    for (const auto& [signo, status] : signals) {
      SCOPED_TRACE(line.text + " / signal " + std::to_string(signo));
      testsupport::ScratchDir dir;
      testsupport::SilentService service;
      auto live = startAtMarketHours(dir, service);
      ASSERT_TRUE(live->started());
      live->send(line.text + "\nbuy AAPL 100 MKT\n");
      for (const auto& text : line.shown) ASSERT_TRUE(live->outputShows(text)) << live->finish().err;
      if (line.shown.empty()) {
        ASSERT_TRUE(service.waitForRequest()) << live->finish().err;
      }
      live->signal(signo);
      testsupport::Session s = live->finish(testsupport::hangGuardSeconds());
      EXPECT_EQ(s.status, status) << s.err;
      EXPECT_FALSE(placedAnOrder(s)) << s.out << "\n---\n" << s.err;
      EXPECT_EQ(s.err.find("multi-command"), std::string::npos) << s.err;  // no failure stands for it
      std::size_t stopped = 0;
      for (std::size_t at = 0; (at = s.err.find("Stopped during sleep!", at)) != std::string::npos; ++at) ++stopped;
      EXPECT_EQ(stopped, line.shown.size()) << s.err;
      EXPECT_NE(s.err.find("Done!"), std::string::npos) << s.err;
    }
}

}  // namespace
