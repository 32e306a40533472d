/*
 * Checks a speech client by running its say and sound calls to completion and then looking at
 * three things: the requests a local HTTP server recorded, the lines a ring-buffer logger
 * captured, and the client's errorHistory. The fixture swaps in its own default logger and a fixed
 * clock before each test and puts both globals back afterwards, so throttling can be tested
 * without waiting. A test sets status and delay first, then makes the call, because the server
 * handler reads them while it answers. Failures are expected to surface as warnings, whereas a
 * cancelled call must throw and leave no trace.
 */
#include "voxbell/voxbell.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "support/local_http.hpp"
#include "velkit/async.hpp"
#include "velkit/clock.hpp"

using namespace voxbell;
using namespace std::chrono_literals;
using testsupport::runWithDeadline;

namespace {

using Params = std::vector<std::pair<std::string, std::string>>;

// One request as the server received it. The parameters stay a vector of pairs, so comparing them
// also checks their order and would reveal a repeated name.
struct Seen {
  std::string path;
  Params params;
};

class VoxbellTest : public ::testing::Test {
 protected:
  testsupport::LocalHttpServer srv;
  std::mutex mu;
  std::condition_variable cv;
  bool released = false;
  std::vector<Seen> seen;
  // The handler reads status and delay under mu but tests write them without it, so change them
  // only while no request is in flight.
  int status = 200;
  std::chrono::milliseconds delay{0};

  // Holds the last 100 messages only. A test that counts lines must log fewer: the largest here
  // produces 61 sound and 3 speech warnings, 64 in all.
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(100);
  std::shared_ptr<spdlog::logger> previous = spdlog::default_logger();
  // Time stands still unless a test moves it. The start lies far beyond 30 seconds, so a phrase
  // with no history, treated as warned at time 0, warns on its first failure.
  std::shared_ptr<velkit::FixedClock> clock =
      std::make_shared<velkit::FixedClock>(velkit::Clock::time_point(std::chrono::seconds(1'700'000'000)));

  void SetUp() override {
    srv.route("*", ".*", [this](const testsupport::Request& req, testsupport::Response& res) {
      std::unique_lock lock(mu);
      seen.push_back({req.path, req.params});
      // Waiting gives up mu, so teardown can take it and set released. With a zero delay the wait
      // ends at once, and the request is already in seen even if the caller gives up during the
      // wait.
      cv.wait_for(lock, delay, [this] { return released; });
      res.status = status;
      res.setContent("spoken", "text/plain");
    });
    srv.start();
    sink->set_pattern("%l|%v");
    spdlog::set_default_logger(std::make_shared<spdlog::logger>("voxbell-test", sink));
    velkit::setClock(clock);
  }

  void TearDown() override {
    {
      // Releasing before the server stops lets a handler still held by a long delay, such as the 5
      // s one, finish immediately. Setting the flag under mu keeps the wake-up from being missed.
      std::lock_guard lock(mu);
      released = true;
    }
    cv.notify_all();
    srv.stop();
    spdlog::set_default_logger(previous);
    velkit::setClock(nullptr);
  }

  // Returns everything captured so far without clearing it, so a test that wants only new lines
  // must compare sizes before and after. Line endings are stripped to allow exact comparison with
  // "level|text".
  std::vector<std::string> logs() {
    auto lines = sink->last_formatted();
    for (auto& l : lines)
      while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
    return lines;
  }

  static std::string refusedUrl() { return "http://127.0.0.1:" + std::to_string(testsupport::closedPort()); }

  void advance(double seconds) {
    clock->advance(std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(seconds)));
  }
  double now() const { return std::chrono::duration<double>(clock->now().time_since_epoch()).count(); }
};

}  // namespace

TEST_F(VoxbellTest, SaySendsItsParametersInOrderAndUnchanged) {
  VoxbellClient vox{.url = srv.url()};
  runWithDeadline(vox.say("a", "b", 1, {{"x", 2}}));
  runWithDeadline(vox.say());
  runWithDeadline(vox.say("v", "  Buy 10 & SELL 5?  ", 250, {{"rate", "fast"}, {"ratio", 1.5}}));
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].path, "/say");
  // Extra parameters follow the four fixed ones, and numbers arrive as plain text: 2 becomes "2",
  // and 1.5 below becomes "1.5".
  EXPECT_EQ(seen[0].params, (Params{{"voice", "a"}, {"say", "b"}, {"speed", "1"}, {"prio", "-100"}, {"x", "2"}}));
  EXPECT_EQ(seen[1].params,
            (Params{{"voice", kDefaultVoice}, {"say", "Hello World"}, {"speed", "250"}, {"prio", "-100"}}));
  EXPECT_EQ(seen[2].params, (Params{{"voice", "v"},
                                    {"say", "  Buy 10 & SELL 5?  "},
                                    {"speed", "250"},
                                    {"prio", "-100"},
                                    {"rate", "fast"},
                                    {"ratio", "1.5"}}));
  EXPECT_TRUE(logs().empty());
}

TEST_F(VoxbellTest, SoundSendsOnlyTheSound) {
  VoxbellClient vox{.url = srv.url()};
  runWithDeadline(vox.sound());
  runWithDeadline(vox.sound("ding dong"));
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].path, "/play");
  EXPECT_EQ(seen[0].params, (Params{{"sound", "blip"}}));
  EXPECT_EQ(seen[1].params, (Params{{"sound", "ding dong"}}));
}

TEST_F(VoxbellTest, AddressIsUsedVerbatim) {
  VoxbellClient vox{.url = srv.url("/")};
  runWithDeadline(vox.say());
  ASSERT_EQ(seen.size(), 1u);
  // The path is appended to the address as it stands, so a trailing slash is doubled rather than
  // merged.
  EXPECT_EQ(seen[0].path, "//say");
}

TEST_F(VoxbellTest, Any2xxAnswerIsSuccessEvenASlowOne) {
  VoxbellClient vox{.url = srv.url()};
  status = 201;
  runWithDeadline(vox.say("a", "created"));
  status = 200;
  delay = 450ms;  // longer than the connect limit: reading is not limited
  runWithDeadline(vox.say("a", "slow service"));
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_TRUE(logs().empty());
  EXPECT_TRUE(vox.errorHistory.empty());
}

// A service that answers but refuses to speak fails the speech as an unreachable one does: the
// same throttled warning, naming the status.
TEST_F(VoxbellTest, ARefusingServiceIsAFailure) {
  VoxbellClient vox{.url = srv.url()};
  status = 500;
  runWithDeadline(vox.say("a", "hello"));
  runWithDeadline(vox.say("a", "hello"));  // within the throttle period
  status = 404;
  runWithDeadline(vox.say("a", "other"));
  // Throttling silences the warning, not the request: three calls reach the server but only two
  // are logged.
  EXPECT_EQ(seen.size(), 3u);
  EXPECT_EQ(logs(), (std::vector<std::string>{
                        "warning|Speaking failed (the speech service answered http 500) for: hello",
                        "warning|Speaking failed (the speech service answered http 404) for: other"}));
  EXPECT_EQ(vox.errorHistory.size(), 2u);
}

TEST_F(VoxbellTest, FailureWarningsAreThrottledPerPhrase) {
  VoxbellClient vox{.url = refusedUrl()};
  const std::string phrase = "Market OPEN";
  runWithDeadline(vox.say("a", phrase));  // no entry yet: counts as warned at time 0
  auto first = logs();
  ASSERT_EQ(first.size(), 1u);
  const std::string prefix = "warning|Speaking failed (", suffix = ") for: " + phrase;
  ASSERT_EQ(first[0].rfind(prefix, 0), 0u) << first[0];
  // Guards the length arithmetic below, which is unsigned and would wrap if prefix and suffix
  // overlapped.
  ASSERT_GT(first[0].size(), prefix.size() + suffix.size());
  EXPECT_EQ(first[0].substr(first[0].size() - suffix.size()), suffix);
  auto message = first[0].substr(prefix.size(), first[0].size() - prefix.size() - suffix.size());
  EXPECT_NE(message.find("failed to connect"), std::string::npos) << message;  // refused at once, no time-out
  // Only the reason is lower case; the suffix check above shows that the phrase keeps its
  // capitals.
  for (char c : message) EXPECT_FALSE(std::isupper(static_cast<unsigned char>(c))) << message;
  const double warnedAt = now();
  EXPECT_EQ(vox.errorHistory.at(phrase), warnedAt);

  struct Step {
    double after;  // seconds since the first warning
    std::string phrase;
    bool warns;
  } steps[] = {
      {0, "Other phrase", true},  // another phrase in the same second
      {10, phrase, false},
      {29.999, phrase, false},
      {30, phrase, true},         // exactly the throttle period counts as elapsed
      {45, phrase, false},        // suppressed failures do not extend the quiet period
      {60, phrase, true},
  };
  double lastWarning = warnedAt;
  for (const auto& s : steps) {
    // Each step is set from the first warning, not from the previous step. At +45 only 15 s have
    // passed since the warning at +30, so it is silent; +60 is 30 s after it and warns.
    clock->set(velkit::Clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::duration<double>(warnedAt + s.after))));
    auto before = logs().size();
    runWithDeadline(vox.say("a", s.phrase));
    EXPECT_EQ(logs().size(), before + (s.warns ? 1 : 0)) << s.phrase << " +" << s.after;
    if (s.phrase == phrase) {
      if (s.warns) lastWarning = now();
      EXPECT_EQ(vox.errorHistory.at(phrase), lastWarning) << s.after;
    }
  }
  EXPECT_EQ(vox.errorHistory.size(), 2u);
  EXPECT_TRUE(seen.empty());
}

TEST_F(VoxbellTest, AbsentAddressNeverRaises) {
  VoxbellClient vox{.url = std::nullopt};
  // 61 rounds cover seconds 0 to 60 inclusive, which is needed to reach the third speech warning.
  for (int i = 0; i < 61; ++i) {
    runWithDeadline(vox.say("a", "tick"));
    runWithDeadline(vox.sound());
    advance(1);
  }
  int speaking = 0, sound = 0;
  for (const auto& line : logs()) {
    if (line.rfind("warning|Speaking failed (", 0) == 0) ++speaking;
    if (line == "warning|Sound failed to send!") ++sound;
  }
  EXPECT_EQ(speaking, 3);  // at 0, 30 and 60 seconds
  // Sound failures are not throttled, so there is one line per call.
  EXPECT_EQ(sound, 61);
  EXPECT_EQ(vox.errorHistory.size(), 1u);  // sound failures leave the history alone
}

TEST_F(VoxbellTest, ClashingExtraParameterSendsNothing) {
  VoxbellClient vox{.url = srv.url()};
  // say already supplies prio itself, so this extra would repeat it. The call fails before
  // anything is sent and is reported through the usual speech warning.
  runWithDeadline(vox.say("a", "b", 1, {{"prio", 5}}));
  EXPECT_TRUE(seen.empty());
  auto lines = logs();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "warning|Speaking failed (query parameter given twice: prio) for: b");
}

TEST_F(VoxbellTest, CancellationPassesThroughSilently) {
  delay = 5s;
  VoxbellClient vox{.url = srv.url()};
  // The server holds its answer for 5 s, so the 100 ms limit strikes mid-request. The exception
  // has to leave say instead of being turned into a warning and a history entry.
  EXPECT_THROW(runWithDeadline(velkit::withTimeout(vox.say("a", "held"), 100ms)), velkit::TimeoutError);
  EXPECT_THROW(runWithDeadline(velkit::withTimeout(vox.sound(), 100ms)), velkit::TimeoutError);
  EXPECT_TRUE(logs().empty());
  EXPECT_TRUE(vox.errorHistory.empty());
}

TEST(VoxbellAddress, OnlyTheGivenAddressIsUsed) {
  ::setenv("QUORVANE_VOXBELL_URL", "http://127.0.0.1:9", 1);
  // Built while the variable is set, so an address picked up from the environment would show in
  // url.
  VoxbellClient plain;
  ::unsetenv("QUORVANE_VOXBELL_URL");
  EXPECT_EQ(plain.url, std::nullopt);
  EXPECT_EQ(plain.error_throttle_seconds, 30);
}
