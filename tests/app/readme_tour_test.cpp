// The README's tour of the option chain, run on the console binary at the moment the README
// starts it, with a local option-chain service: each example line works as the README says.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/local_http.hpp"
#include "support/scratch_dir.hpp"
#include "velkit/value.hpp"

namespace readmetour {

using velkit::Value;

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The results a script printed, one per document, in order; the runner's closing word is left out.
std::vector<Value> documents(const std::string& out) {
  std::vector<Value> docs;
  std::istringstream in(out);
  std::string pending;
  for (std::string line; std::getline(in, line);) {
    if (pending.empty() && line == "Done!") break;
    pending += line + "\n";
    if (Value::accept(pending)) {
      docs.push_back(Value::parse(pending));
      pending.clear();
    }
  }
  EXPECT_EQ(pending, "") << out;
  return docs;
}

struct Session {
  int status = -1;
  std::string out, err;
};

// The moment and example lines of the README's tour, each written there as it stands here.
const char* const kMoment = "2026-07-16 10:30";
const char* const kExpiration = "2026-08-21";
const char* const kCall = "SPY260821C00620000";
const char* const kPut = "SPY260821P00620000";

class ReadmeTourTest : public ::testing::Test {
 protected:
  testsupport::ScratchDir dir;
  testsupport::LocalHttpServer chains;
  std::mutex mu;
  std::vector<std::pair<std::string, std::string>> asked;  // symbol and expiration of each request

  void SetUp() override {
    // Open interest at the README's example strike on its example date; no data on any other.
    chains.Get("/v1/markets/options/chains", [this](const testsupport::Request& req, testsupport::Response& res) {
      {
        std::lock_guard lock(mu);
        asked.emplace_back(req.param("symbol"), req.param("expiration"));
      }
      Value options = nullptr;
      if (req.param("symbol") == "SPY" && req.param("expiration") == kExpiration) {
        Value list = Value::array();
        for (const char* type : {"call", "put"})
          list.push_back(Value{{"strike", 620.0}, {"option_type", type}, {"open_interest", 1000},
                               {"expiration_date", kExpiration},
                               {"symbol", std::string(type) == "call" ? kCall : kPut}});
        options = Value{{"option", list}};
      }
      res.setContent(Value{{"options", options}}.dump(), "application/json");
    });
    chains.start();
    ::setenv("TRADIER_KEY", "tour-key", 1);
    ::setenv("QUORVANE_TRADIER_URL", chains.url().c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("TRADIER_KEY");
    ::unsetenv("QUORVANE_TRADIER_URL");
  }

  // The console as the README starts it (default seed), with `lines` as its script.
  Session start(const std::vector<std::string>& lines) {
    std::ofstream input(dir / "input");
    for (const auto& l : lines) input << l << "\n";
    input.close();
    std::ostringstream cmd;
    cmd << "timeout 60 '" << QUORVANE_CONSOLE << "' --sim-time '" << kMoment << "' --data-dir '"
        << (dir / "data").string() << "' < '" << (dir / "input").string() << "' > '" << (dir / "out").string()
        << "' 2> '" << (dir / "err").string() << "'";
    Session s;
    int raw = std::system(cmd.str().c_str());
    s.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    s.out = slurp((dir / "out").string());
    s.err = slurp((dir / "err").string());
    return s;
  }
};

TEST_F(ReadmeTourTest, TheChainExamplesAnswerTheirExpiration) {
  const std::string exp = kExpiration, mmdd = exp.substr(5);
  const std::string digits = exp.substr(0, 4) + exp.substr(5, 2) + exp.substr(8);
  const std::string named = std::string("add ") + kCall + " " + kPut;
  // The README holds each of them as it is run here.
  const std::string readme = slurp(QUORVANE_README);
  const std::vector<std::string> written = {
      std::string("scripts/run.sh --sim-time \"") + kMoment + "\"",
      "`chain SPY " + mmdd + "` shows only the " + exp + " expiration",
      "`cragwall SPY " + mmdd + "` | dealer gamma exposure of the " + exp + " expiration",
      "`strikeache SPY " + mmdd + "`",
      "`gammaload SPY " + mmdd + " money`",
      "`deltaload SPY " + mmdd + " money`",
      "`" + named + "`",
  };
  for (const auto& text : written)
    EXPECT_NE(readme.find(text), std::string::npos) << text;

  Session s = start({"chain SPY", "chain SPY " + mmdd, "align SPY", "cragwall SPY " + mmdd, "strikeache SPY " + mmdd,
                     "gammaload SPY " + mmdd + " money", "deltaload SPY " + mmdd + " money", named,
                     "gammaload SPY " + mmdd});
  ASSERT_EQ(s.status, 0) << s.err;
  EXPECT_EQ(s.err.find("error:"), std::string::npos) << s.err;
  auto docs = documents(s.out);
  ASSERT_EQ(docs.size(), 8u) << s.out;  // align answers nothing

  // The example date is one of the expirations `chain SPY` lists, and the only one its filter keeps.
  std::string listed;
  for (const auto& [expiration, strikes] : docs[0]["SPY"].items()) listed += expiration + " ";
  EXPECT_NE(listed.find(digits), std::string::npos) << listed;
  ASSERT_EQ(docs[1]["SPY"].size(), 1u) << docs[1].dump();
  EXPECT_FALSE(docs[1]["SPY"][digits].empty()) << docs[1].dump();

  EXPECT_EQ(docs[2]["tradier_expiration"], exp) << docs[2].dump();
  EXPECT_EQ(docs[2]["total_call_oi"], 1000) << docs[2].dump();
  EXPECT_EQ(docs[3]["strike_ache_strike"], 620.0) << docs[3].dump();
  for (int i : {3, 4, 5, 7}) EXPECT_EQ(docs[i]["num_strikes"], 1) << docs[i].dump();
  EXPECT_EQ(docs[6], (Value{{"added", Value::array({kCall, kPut})}, {"failed", Value::array()}})) << docs[6].dump();

  std::lock_guard lock(mu);
  ASSERT_EQ(asked.size(), 5u);
  for (const auto& [symbol, expiration] : asked) EXPECT_EQ(symbol + " " + expiration, "SPY " + exp);
}

}  // namespace readmetour
