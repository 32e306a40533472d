/*
 * Exercises a cache that keeps one file per name and Eastern day in front of an HTTP fetch,
 * against a loopback server and a fixed clock. A get works out the file path from the name and the
 * clock, returns the file if it is there, and otherwise fetches and keeps a good answer. The
 * server numbers its answers, so a body tells which request produced it and the counter tells
 * whether the network was used. Awaited and blocking gets share the same files.
 */
#include "velkit/fetchvault/fetch_cache.hpp"

#include <gtest/gtest.h>
#include <date/date.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <fstream>
#include <mutex>

#include "support/local_http.hpp"
#include "support/scratch_dir.hpp"
#include "velkit/clock.hpp"
#include "velkit/errors.hpp"
#include "velkit/json/json.hpp"

using namespace velkit;
using namespace std::chrono_literals;
using testsupport::ScratchDir;

namespace {

// Takes its fields in UTC, while file names follow the Eastern date, so a row's day and its file's
// day can differ.
std::chrono::system_clock::time_point utc(int y, int mo, int d, int h, int mi) {
  return date::sys_days(date::year(y) / mo / d) + std::chrono::hours(h) + std::chrono::minutes(mi);
}

std::chrono::system_clock::time_point unixSeconds(int s) { return std::chrono::system_clock::time_point(std::chrono::seconds(s)); }

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Sorted because directory iteration has no fixed order; the tests compare whole lists, so a
// leftover file of another name shows up too.
std::vector<std::string> filesIn(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// A loopback server counting its requests: "/data" answers "body <n>" (echoing the "q"
// parameter and the "X-Key" header), "/gone" answers 404.
class FetchCacheTest : public ::testing::Test {
 protected:
  // Declared before cacheDir, whose initializer uses it.
  ScratchDir dir;
  // Two levels that do not exist yet, so the cache has to create the parent as well.
  std::filesystem::path cacheDir = dir / "nested" / "cache";
  testsupport::LocalHttpServer server;
  // Atomic because a blocking get holds the test's thread while the server's handler raises the
  // count on another.
  std::atomic<int> hits{0};
  // 15:00 UTC is 10:00 Eastern, well inside the day, so a test that leaves the clock alone gets
  // files dated 2024-03-04.
  std::shared_ptr<FixedClock> clock = std::make_shared<FixedClock>(utc(2024, 3, 4, 15, 0));
  HttpClient http;

  void SetUp() override {
    server.Get("/data", [this](const testsupport::Request& req, testsupport::Response& res) {
      res.setContent("body " + std::to_string(++hits) + " q=" + req.param("q") + " key=" + req.header("X-Key"),
                     "text/plain");
    });
    server.Get("/gone", [this](const testsupport::Request&, testsupport::Response& res) {
      ++hits;
      res.status = 404;
      res.setContent("no such page", "text/plain");
    });
    server.start();
    // The clock is shared beyond this fixture, so TearDown must take it out again before another
    // test runs.
    setClock(clock);
  }
  void TearDown() override { setClock(nullptr); }

  FetchCache cache(const std::string& name, std::string path = "/data", FetchCache::Options opts = {}) {
    // Overrides any directory in the options; tests that need another one construct FetchCache
    // themselves.
    opts.cacheDir = cacheDir;
    return FetchCache(http, server.url(path), name, std::move(opts));
  }
  // Drives the awaitable to its end, so the tests can read as plain sequential calls. It is also
  // the place that calls FetchCache::get, which matters to the log test.
  std::string get(FetchCache& fc) { return testsupport::runWithDeadline(fc.get()); }
};

}  // namespace

TEST_F(FetchCacheTest, SecondGetOnTheSameDayReadsTheFile) {
  auto first = cache("quotes", "/data", {.params = FetchCache::Pairs{{"q", "AAPL"}}});
  EXPECT_EQ(get(first), "body 1 q=AAPL key=");
  EXPECT_EQ(first.filepath, cacheDir / "quotes-2024-03-04");
  EXPECT_EQ(slurp(*first.filepath), "body 1 q=AAPL key=");

  clock->advance(8h);  // later the same Eastern day
  // Another path and another parameter, but the same name and day: the first body comes back,
  // because neither the URL nor the parameters are part of the file's name. A caller whose
  // requests differ must give them different names.
  auto second = cache("quotes", "/gone", {.params = FetchCache::Pairs{{"q", "MSFT"}}});
  EXPECT_EQ(get(second), "body 1 q=AAPL key=");
  EXPECT_EQ(hits, 1);
  EXPECT_EQ(filesIn(cacheDir), (std::vector<std::string>{"quotes-2024-03-04"}));
}

// The suffix is the count of whole refresh periods since the Unix epoch. With a period of one
// minute, 150 and 179 seconds both fall in bucket 2 and 180 opens bucket 3; with 60 minutes,
// 1709564400 / 3600 = 474879.
TEST_F(FetchCacheTest, FileNamesFollowTheEasternDateAndRefreshBucket) {
  struct Case {
    std::chrono::system_clock::time_point now;
    std::optional<int> refreshMinutes;
    std::string name;
  } cases[] = {
      {utc(2024, 3, 5, 4, 30), {}, "n-2024-03-04"},    // 23:30 EST, UTC already on the 5th
      {utc(2024, 3, 5, 5, 0), {}, "n-2024-03-05"},     // midnight EST
      {utc(2024, 7, 5, 3, 59), {}, "n-2024-07-04"},    // 23:59 EDT
      {utc(2024, 7, 5, 4, 0), {}, "n-2024-07-05"},     // midnight EDT
      {unixSeconds(150), 1, "n-1969-12-31-2"},
      {unixSeconds(179), 1, "n-1969-12-31-2"},
      {unixSeconds(180), 1, "n-1969-12-31-3"},
      {unixSeconds(1709564400), 60, "n-2024-03-04-474879"},
  };
  for (const auto& c : cases) {
    clock->set(c.now);
    auto fc = cache("n", "/data", {.refreshMinutes = c.refreshMinutes});
    get(fc);
    EXPECT_EQ(fc.filepath, cacheDir / c.name) << c.name;
  }
  EXPECT_EQ(hits, 7);  // every case names a new file but the second in bucket 2
}

// The path is an output of get, not a setting: whatever the options held is overwritten by the
// name worked out from the clock.
TEST_F(FetchCacheTest, FilepathGivenAtConstructionIsReplaced) {
  auto fc = cache("p", "/data", {.filepath = dir / "elsewhere"});
  get(fc);
  EXPECT_EQ(fc.filepath, cacheDir / "p-2024-03-04");
  EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere"));
}

TEST_F(FetchCacheTest, HeadersAndParamsAreSentAndHeaderValuesNotLogged) {
  // The space and the ampersand must be escaped on the way out, or the server would see the value
  // cut at "a b".
  auto fc = cache("h", "/data", {.headers = FetchCache::Pairs{{"X-Key", "secret"}}, .params = FetchCache::Pairs{{"q", "a b&c"}}});
  EXPECT_EQ(get(fc), "body 1 q=a b&c key=secret");
  EXPECT_EQ(fc.repr().find("secret"), std::string::npos) << fc.repr();
  EXPECT_NE(fc.repr().find("\"X-Key\": ***"), std::string::npos) << fc.repr();
}

TEST_F(FetchCacheTest, CacheDirectoryIsCreatedOnceAndMustBeADirectory) {
  // Construction alone creates the directory; no get is made here.
  cache("a");
  EXPECT_TRUE(std::filesystem::is_directory(cacheDir));
  EXPECT_NO_THROW(cache("b"));
  std::ofstream(dir / "plainfile") << "x";
  EXPECT_THROW(FetchCache(http, server.url("/data"), "c", {.cacheDir = dir / "plainfile"}),
               std::filesystem::filesystem_error);
}

TEST_F(FetchCacheTest, UnsafeNamesAndBadPeriodsAreRefused) {
  // The last name is built with its length, since a plain literal would end at the NUL and leave
  // the harmless "nul". These names are refused by the constructor, before any path is made from
  // them.
  for (const auto& bad : std::vector<std::string>{"a/b", "../up", "..", "x..y", "/abs", std::string("nul\0x", 5)})
    EXPECT_THROW(cache(bad), ValueError) << bad;
  EXPECT_FALSE(std::filesystem::exists(dir / "up-2024-03-04"));
  for (int minutes : {0, -5}) {
    // A bad period passes construction and is refused by get, before a request goes out, as the
    // zero hits below confirm.
    auto fc = cache("r", "/data", {.refreshMinutes = minutes});
    EXPECT_THROW(get(fc), ValueError) << minutes;
  }
  EXPECT_EQ(hits, 0);
}

TEST_F(FetchCacheTest, FailedRequestLeavesNoFileAndIsRetried) {
  // Nothing listens on this port, so the connection itself fails. The path is already set by then,
  // but no file may be left, since the next get would take it for a cached body.
  FetchCache fc(http, "http://127.0.0.1:" + std::to_string(testsupport::closedPort()) + "/data", "f",
                {.cacheDir = cacheDir});
  EXPECT_THROW(get(fc), HttpError);
  EXPECT_EQ(fc.filepath, cacheDir / "f-2024-03-04");
  EXPECT_TRUE(filesIn(cacheDir).empty());
  // The URL is read at each get, so the same object can be pointed elsewhere and tried again.
  fc.url = server.url("/data");
  EXPECT_EQ(get(fc), "body 1 q= key=");
  EXPECT_EQ(filesIn(cacheDir), (std::vector<std::string>{"f-2024-03-04"}));
}

// Two hits for two gets show that the 404 body was handed over without being stored.
TEST_F(FetchCacheTest, ErrorAnswersAreReturnedButNotKept) {
  auto fc = cache("e", "/gone");
  EXPECT_EQ(get(fc), "no such page");
  EXPECT_EQ(get(fc), "no such page");
  EXPECT_EQ(hits, 2);
  EXPECT_TRUE(filesIn(cacheDir).empty());
}

TEST_F(FetchCacheTest, DirectoryInPlaceOfTheFileFailsTheWriteCleanly) {
  // The inner directory makes the obstacle non-empty, so a simple remove cannot clear it away.
  std::filesystem::create_directories(cacheDir / "d-2024-03-04" / "inside");
  auto fc = cache("d");
  EXPECT_THROW(get(fc), std::filesystem::filesystem_error);
  EXPECT_EQ(hits, 1);
  // The request was answered and only the write failed; a temporary file left behind would appear
  // in this list.
  EXPECT_EQ(filesIn(cacheDir), (std::vector<std::string>{"d-2024-03-04"}));
  EXPECT_TRUE(std::filesystem::is_directory(cacheDir / "d-2024-03-04" / "inside"));
}

namespace {

struct Line {
  spdlog::level::level_enum level;
  std::string file;
  std::string text;
};

// Keeps log records in memory for inspection; base_sink calls sink_it_ with its mutex held.
class CaptureSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<Line> lines;

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    // The message only borrows its text for the length of this call, so both strings are copied.
    // The file name is null when a record carries no source location, and a string cannot be built
    // from null.
    lines.push_back({msg.level, msg.source.filename ? msg.source.filename : "",
                     std::string(msg.payload.data(), msg.payload.size())});
  }
  void flush_() override {}
};

}  // namespace

TEST_F(FetchCacheTest, LogLinesNameTheCallerOfGet) {
  auto sink = std::make_shared<CaptureSink>();
  auto previous = spdlog::default_logger();
  auto logger = std::make_shared<spdlog::logger>("capture", sink);
  // A new logger starts at info, which would drop the trace line that names the path.
  logger->set_level(spdlog::level::trace);
  spdlog::set_default_logger(logger);
  auto fc = cache("log");
  get(fc);
  get(fc);
  // Put back before the checks, because a failed ASSERT leaves the test at once and would keep the
  // capture in place.
  spdlog::set_default_logger(previous);

  auto path = (cacheDir / "log-2024-03-04").string();
  ASSERT_EQ(sink->lines.size(), 4u);
  EXPECT_EQ(sink->lines[0].level, spdlog::level::trace);
  EXPECT_EQ(sink->lines[0].text.rfind("Using cache path: " + path + " FetchCache(session=", 0), 0u)
      << sink->lines[0].text;
  EXPECT_NE(sink->lines[0].file.find("fetch_cache.cpp"), std::string::npos);
  EXPECT_EQ(sink->lines[1].text, "Fetching log from " + server.url("/data") + " into " + path);
  EXPECT_EQ(sink->lines[3].text, "Returning previously cached path for log at " + path);
  // The info lines carry the source file of whoever called get, here the fixture's helper, while
  // the trace line above points into the cache's own source.
  for (int i : {1, 3}) {
    EXPECT_EQ(sink->lines[static_cast<std::size_t>(i)].level, spdlog::level::info);
    EXPECT_NE(sink->lines[static_cast<std::size_t>(i)].file.find("fetch_cache_test.cpp"), std::string::npos)
        << sink->lines[static_cast<std::size_t>(i)].file;
  }
}

// The blocking twin keeps the same files: a fetch runs the hook first, a cached body skips
// both, an error answer comes back with its status and is not kept.
TEST_F(FetchCacheTest, BlockingGetSharesTheDayFileAndReportsStatus) {
  int hooks = 0;
  auto hook = [&] { ++hooks; };
  auto fc = cache("b");
  auto first = fc.getBlocking(hook);
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.body, "body 1 q= key=");
  // A new object with the same name finds the file. The file keeps no status, so a cached body
  // reports 200.
  auto again = cache("b").getBlocking(hook);
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(again.body, "body 1 q= key=");
  auto viaAwait = cache("b");
  EXPECT_EQ(get(viaAwait), "body 1 q= key=");

  auto gone = cache("g", "/gone");
  for (int i = 0; i < 2; ++i) {
    auto resp = gone.getBlocking(hook);
    EXPECT_EQ(resp.status, 404);
    EXPECT_EQ(resp.body, "no such page");
  }
  // One fetch for "b" and two for the 404 that is never kept; the hook ran the same three times,
  // so cached reads did not call it.
  EXPECT_EQ(hits, 3);
  EXPECT_EQ(hooks, 3);
  EXPECT_EQ(filesIn(cacheDir), (std::vector<std::string>{"b-2024-03-04"}));

  cache("b").forget();  // an unusable body: the next get fetches again
  EXPECT_TRUE(filesIn(cacheDir).empty());
  // The counter stood at 3, so "body 4" proves a new request rather than an old file.
  EXPECT_EQ(cache("b").getBlocking(hook).body, "body 4 q= key=");
  EXPECT_NO_THROW(cache("never").forget());
}

// A day file is returned byte for byte, whatever its size, with the spare capacity that lets
// the JSON reader read it where it lies.
TEST_F(FetchCacheTest, DayFileIsReadWholeWithRoomForTheJsonReader) {
  std::string bytes;
  // 7 shares no factor with 256, so each run of 256 bytes holds every byte value once. The length,
  // 1,048,579, is no round block size.
  for (int i = 0; i < (1 << 20) + 3; ++i) bytes += static_cast<char>(i * 7 % 256);
  struct Case {
    const char* label;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"empty", ""},
      {"one byte", "x"},
      {"NUL and high bytes", std::string("a\0b\xff\x80", 5)},
      {"one page", std::string(4096, 'p')},
      {"over a MiB", bytes},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The file is planted before any cache object exists to create the directory.
    std::filesystem::create_directories(cacheDir);
    // Binary mode keeps the bytes as they are, and the temporary stream closes at the end of the
    // statement, so the whole body is on disk before it is read.
    std::ofstream(cacheDir / "day-2024-03-04", std::ios::binary | std::ios::trunc) << c.body;
    auto resp = cache("day").getBlocking();
    EXPECT_EQ(resp.status, 200);
    // Compared inside EXPECT_TRUE so that a mismatch prints two sizes instead of a megabyte of
    // bytes.
    EXPECT_TRUE(resp.body == c.body) << resp.body.size() << " bytes read of " << c.body.size();
    EXPECT_GE(resp.body.capacity() - resp.body.size(), velkit::kJsonPadding);
  }
  // No request at all, so the empty file too counted as a cached body.
  EXPECT_EQ(hits, 0);
}
