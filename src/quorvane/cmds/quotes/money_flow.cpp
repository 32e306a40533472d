#include "quorvane/cmds/quotes/money_flow.hpp"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <limits>

#include "velkit/errors.hpp"
#include "velkit/table/series.hpp"

namespace quorvane::moneyflow {

namespace {

using velkit::Value;

constexpr std::size_t kTop = 5;
constexpr std::size_t kRecent = 10;

// The strongest bars of one side, kept in rank order while the bars stream by: ranked by the
// bar's flow rounded to a whole value (largest first, or with `sign` -1 smallest first), NaN
// last, equal ranks in bar order. Ranks are kept multiplied by the sign, so larger is ahead.
class Strongest {
 public:
  explicit Strongest(double sign) : sign_(sign) {}

  void offer(std::size_t row, double flow) {
    double x = sign_ * flow;
    // Rounding keeps order: a flow below the last rank cannot round above it.
    if (size_ == kTop && x < keys_[kTop - 1]) return;
    double key = std::nearbyint(x);  // half-even to a whole value, as the record shows it
    if (size_ == kTop && !ahead(key, keys_[kTop - 1])) return;
    std::size_t pos = size_;
    while (pos > 0 && ahead(key, keys_[pos - 1])) --pos;
    std::size_t last = size_ < kTop ? size_ : kTop - 1;
    for (std::size_t i = last; i > pos; --i) {
      keys_[i] = keys_[i - 1];
      rows_[i] = rows_[i - 1];
    }
    keys_[pos] = key;
    rows_[pos] = row;
    if (size_ < kTop) ++size_;
  }

  // A flow whose signed rank (sign times flow) is below this cannot enter; NaN is never below.
  double threshold() const { return size_ == kTop ? keys_[kTop - 1] : -std::numeric_limits<double>::infinity(); }

  std::vector<std::size_t> rows() const {
    return std::vector<std::size_t>(rows_.begin(), rows_.begin() + static_cast<std::ptrdiff_t>(size_));
  }

 private:
  // Whether a bar ranked `a` goes before one ranked `b` that came earlier.
  static bool ahead(double a, double b) {
    if (std::isnan(a)) return false;
    return std::isnan(b) || a > b;
  }

  double sign_;
  std::array<double, kTop> keys_{};
  std::array<std::size_t, kTop> rows_{};
  std::size_t size_ = 0;
};

Value barRecord(const BarArrays& bars, const Flow& flow, std::size_t row) {
  Value rec(Value::value_t::object);
  auto& m = membersOf(rec);
  m.reserve(5);
  m.emplace_back("time", velkit::cellText(bars.times[row]));
  m.emplace_back("close", roundHalfEven(bars.close[row], 2));
  m.emplace_back("volume", wholeVolume(bars.volume[row]));
  m.emplace_back("direction", flow.direction[row] > 0 ? "inflow" : "outflow");
  m.emplace_back("flow", roundHalfEven(flow.signedFlow[row], 0));
  return rec;
}

Value barRecords(const BarArrays& bars, const Flow& flow, const std::vector<std::size_t>& rows) {
  Value out = Value::array();
  for (std::size_t row : rows) out.push_back(barRecord(bars, flow, row));
  return out;
}

std::string noteText(std::size_t skipped) {
  if (skipped == 0) return kNote;
  return fmt::format("{} Skipped {} {} without high, low or close.", kNote, skipped, skipped == 1 ? "bar" : "bars");
}

}  // namespace

bool bucketsFor(const std::string& interval) { return interval == "1m" || interval == "2m" || interval == "5m"; }

Flow computeFlow(const BarArrays& bars, bool buckets) {
  std::size_t n = bars.times.size();
  if (bars.close.size() != n || bars.high.size() != n || bars.low.size() != n || bars.volume.size() != n)
    throw velkit::ValueError("bar columns differ in length");
  Flow f;
  f.signedFlow.assign(n, std::nan(""));
  f.direction.assign(n, 0);
  Strongest topIn(1.0), topOut(-1.0);
  // Sums in locals and the per-bar arrays through plain pointers: stores of the 8-bit
  // directions could otherwise alias every field of `f`.
  double inflow = 0, outflow = 0, net = 0, adFirst = 0, adLast = 0;
  std::int64_t totalBars = 0, inflowBars = 0, outflowBars = 0;
  std::size_t skipped = 0;
  double* signedFlow = f.signedFlow.data();
  std::int8_t* direction = f.direction.data();
  const double *high = bars.high.data(), *low = bars.low.data(), *close = bars.close.data(), *volume = bars.volume.data();
  // Offers only past the side's entry threshold, kept in locals: few bars get that far.
  double inThreshold = topIn.threshold(), outThreshold = topOut.threshold();
  // Selects rather than branches on each bar's side: the sides come in no predictable order.
  for (std::size_t i = 0; i < n; ++i) {
    double h = high[i], l = low[i], c = close[i];
    if (std::isnan(h) || std::isnan(l) || std::isnan(c)) {
      ++skipped;
      continue;
    }
    double v = std::isnan(volume[i]) ? 0.0 : volume[i];
    double typical = (h + l + c) / 3;
    bool up = c > typical;
    double flow = typical * v * (up ? 1.0 : -1.0);
    direction[i] = up ? 1 : -1;
    signedFlow[i] = flow;
    bool in = flow > 0, out = flow < 0;
    inflow += in ? flow : 0.0;
    outflow += out ? flow : 0.0;
    inflowBars += in;
    outflowBars += out;
    // Running total: a NaN flow stays NaN at its own place and adds nothing.
    bool missing = std::isnan(flow);
    net += missing ? 0.0 : flow;
    double ad = missing ? flow : net;
    if (totalBars == 0) adFirst = ad;
    adLast = ad;
    ++totalBars;
    double rank = up ? flow : -flow;
    if (!(rank < (up ? inThreshold : outThreshold))) [[unlikely]] {
      if (up) {
        topIn.offer(i, flow);
        inThreshold = topIn.threshold();
      } else {
        topOut.offer(i, flow);
        outThreshold = topOut.threshold();
      }
    }
  }
  f.inflow = inflow;
  f.outflow = outflow;
  f.net = net;
  f.totalBars = totalBars;
  f.inflowBars = inflowBars;
  f.outflowBars = outflowBars;
  f.skipped = skipped;
  double outMagnitude = std::fabs(f.outflow);
  if (outMagnitude > 0) f.mfi = 100 - 100 / (f.inflow / outMagnitude + 1);
  f.adChange = adLast - adFirst;
  f.topInflow = topIn.rows();
  f.topOutflow = topOut.rows();
  for (std::size_t i = n; i > 0 && f.recent.size() < kRecent; --i)
    if (f.direction[i - 1] != 0) f.recent.insert(f.recent.begin(), i - 1);
  if (buckets)
    f.buckets = _aggregate_buckets(bars.times, bars.close, bars.high, bars.low, bars.volume, f.direction, f.signedFlow);
  return f;
}

Value flowMap(const Flow& f, const BarArrays& bars, const std::string& interval) {
  Value out = Value::object();
  out["flow_direction"] = f.net > 0 ? "net_inflow" : f.net < 0 ? "net_outflow" : "neutral";
  double inflowPct = f.totalBars ? static_cast<double>(f.inflowBars) / static_cast<double>(f.totalBars) * 100 : 0.0;
  out["summary"] = Value{{"total_inflow", roundHalfEven(f.inflow, 0)},
                         {"total_outflow", roundHalfEven(std::fabs(f.outflow), 0)},
                         {"net_flow", roundHalfEven(f.net, 0)},
                         {"money_flow_index", roundHalfEven(f.mfi, 2)},
                         {"ad_line_change", roundHalfEven(f.adChange, 0)},
                         {"inflow_bar_pct", roundHalfEven(inflowPct, 1)}};
  out["bar_stats"] = Value{{"total_bars", f.totalBars},
                           {"inflow_bars", f.inflowBars},
                           {"outflow_bars", f.outflowBars},
                           {"interval", interval}};
  out["top_inflow"] = barRecords(bars, f, f.topInflow);
  out["top_outflow"] = barRecords(bars, f, f.topOutflow);
  out["recent_bars"] = barRecords(bars, f, f.recent);
  if (f.buckets) {
    Value list = Value::array();
    list.get_ref<Value::array_t&>().reserve(f.buckets->size());
    for (const Bucket& b : *f.buckets) list.push_back(bucketRecord(b));
    out["hourly_buckets"] = std::move(list);
  } else {
    out["hourly_buckets"] = nullptr;
  }
  out["note"] = noteText(f.skipped);
  return out;
}

Value flowOfHistory(const velkit::Table& hist, const std::string& period, const std::string& interval) {
  velkit::RealsOf close(hist["Close"]), high(hist["High"]), low(hist["Low"]), volume(hist["Volume"]);
  BarArrays bars{hist.labels(), close, high, low, volume};
  Flow f = computeFlow(bars, bucketsFor(interval));
  if (f.totalBars == 0) return Value{{"error", "No data for period=" + period + ", interval=" + interval}};
  return flowMap(f, bars, interval);
}

}  // namespace quorvane::moneyflow
