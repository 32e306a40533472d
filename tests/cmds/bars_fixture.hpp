#pragma once
// A scripted broker for the bar commands: it records each historical-data request and answers
// the bars a test sets.
#include "fixture.hpp"

namespace qtest {

class BarsBroker : public ScriptedBroker {
 public:
  struct Request {
    Contract contract;
    std::string end, duration, barSize, what;
    bool useRTH = true, keepUpToDate = true;
    double timeout = 0;
  };
  std::vector<Request> requests;
  std::vector<BarData> answer;

  asio::awaitable<std::vector<BarData>> reqHistoricalDataAsync(Contract c, std::string end, std::string duration,
                                                               std::string barSize, std::string what, bool useRTH,
                                                               bool keepUpToDate, double timeout) override {
    requests.push_back({c, end, duration, barSize, what, useRTH, keepUpToDate, timeout});
    co_return answer;
  }
};

}  // namespace qtest
