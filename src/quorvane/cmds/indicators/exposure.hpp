#pragma once
// Computations shared by the option indicators: Black-Scholes gamma, dealer gamma exposure by
// strike, delta and gamma exposure from live Greeks, and max pain. Each takes the data already
// in hand (chain records, open interest, Greeks) and does no I/O.
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quorvane/clients/option_chains.hpp"
#include "velkit/value.hpp"

namespace quorvane::indicators {

using velkit::Value;

inline constexpr double kContractSize = 100;

// A value that is set and finite; nothing otherwise.
std::optional<double> finite(std::optional<double> v);
// A price that is set, finite and not zero; nothing otherwise.
std::optional<double> nonZeroPrice(std::optional<double> v);
// A whole-valued number as an integer, else a real (open-interest sums keep the service's form).
Value wholeOrReal(double v);

// Black-Scholes gamma; 0 when the time, the volatility or the spot is zero or less.
double bsmGamma(double spot, double strike, double iv, double tYears, double rate = 0.05);

// --- dealer gamma exposure ---
struct StrikeExposure {
  double strike = 0;
  double exposure = 0;
};
struct GammaSide {
  std::vector<StrikeExposure> byStrike;  // strikes in order of first use, duplicates summed
  double total = 0;
  double openInterest = 0;
  std::optional<double> wall;          // strike of the largest exposure (first of equals)
  std::vector<StrikeExposure> top;     // up to 10, largest magnitude first, ties in map order
};
struct GammaExposure {
  GammaSide call, put;
};
// Records without a strike, a type or open interest are skipped; throws velkit::ValueError for
// a used record whose strike is not a number.
GammaExposure gammaExposure(const std::vector<clients::ChainRecord>& records, double spot, double iv, double tYears);

// --- open interest by strike ---
struct StrikeInterest {
  double strike = 0;
  double callOI = 0;
  double putOI = 0;
};
// Distinct strikes ascending, each side's open interest summed.
std::vector<StrikeInterest> interestByStrike(const clients::OpenInterestMap& oi);

// --- delta and gamma exposure ---
enum class Greek { Delta, Gamma };
struct LoadRow {
  double strike = 0, callOI = 0, putOI = 0;
  double callGreek = 0, putGreek = 0;  // NaN: absent and not needed (no open interest)
  double net = 0;
};
struct LoadResult {
  double net = 0, call = 0, put = 0;
  std::vector<LoadRow> rows;  // up to 20, largest rounded magnitude first, ties by strike
  std::vector<std::pair<double, std::string>> missing;  // (strike, "call"/"put") of absent Greeks
};
// The estimate for an absent Greek of one side.
double greekEstimate(Greek g, bool call, double strike);
// `callGreek`/`putGreek` align with `strikes`. A Greek is needed only for a side with open
// interest; with `estimates` an absent one is estimated, else the strike is listed as missing.
LoadResult loadExposure(Greek g, const std::vector<StrikeInterest>& strikes,
                        const std::vector<std::optional<double>>& callGreek,
                        const std::vector<std::optional<double>>& putGreek, double spot, bool estimates);

// The quote key of an option: root, option date, C or P, strike x 1000 rounded, 8 digits.
std::string optionQuoteKey(const std::string& root, const std::string& optionDate, bool call, double strike);

// --- max pain ---
struct PainRow {
  double strike = 0, callLoss = 0, putLoss = 0, total = 0;
};
struct MaxPain {
  std::vector<PainRow> rows;  // every candidate strike, ascending
  std::size_t best = 0;       // index of the smallest total (lowest strike among equals)
  std::vector<PainRow> top;   // up to 5, lowest total first, ties by strike
};
// `strikes` must not be empty.
MaxPain maxPain(const std::vector<StrikeInterest>& strikes);

}  // namespace quorvane::indicators
