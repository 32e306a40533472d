#pragma once
// Fixture for the option indicators: a local option-chain service on 127.0.0.1 whose answer a
// test sets, the token and address in the core's service settings, and live quotes with IV and
// Greeks.
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "quorvane/clients/option_chains.hpp"
#include "service_fixture.hpp"

namespace qtest {

class IndicatorTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    serve("/v1/markets/options/chains");
    core->services.tradierKey = "test-token";
    core->services.tradierUrl = service.url();
  }

  // A live underlying with its last price and implied volatility.
  std::shared_ptr<QuoteRecord> underlying(const std::string& sym, std::optional<double> last,
                                          std::optional<double> iv = std::nullopt) {
    auto rec = addRow(stock(sym, 1000 + static_cast<long long>(sym.size())));
    rec->ticker->last = last;
    rec->ticker->impliedVolatility = iv;
    return rec;
  }
  // A live option with one Greek set (delta or gamma); answers its quote key.
  std::string liveOption(const std::string& sym, double strike, const std::string& right, std::optional<double> delta,
                         std::optional<double> gamma) {
    static long long conId = 5000;
    auto rec = addRow(option(sym, "20260417", strike, right, ++conId));
    Greeks g;
    g.delta = delta;
    g.gamma = gamma;
    rec->ticker->modelGreeks = g;
    return rowKeys().back();
  }
};

// One record of a chain body.
inline Value chainRecord(double strike, const std::string& type, Value oi, const std::string& expiration = "2026-04-17") {
  return Value{{"strike", strike}, {"option_type", type}, {"open_interest", oi}, {"expiration_date", expiration}};
}
inline std::string chainBody(const std::vector<Value>& records) {
  return Value{{"options", Value{{"option", records}}}}.dump();
}

// The recorded chain body (tests/fixtures/optionchains/chain.json); nothing when it cannot be read.
inline std::optional<std::string> recordedChain() {
  std::ifstream in(QUORVANE_CHAIN_FIXTURE, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace qtest
