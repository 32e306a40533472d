#include "quorvane/cmds/quotes/yahoo/money_flow.hpp"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <limits>

#include "velkit/errors.hpp"
#include "velkit/pyfmt/pyfmt.hpp"
#include "velkit/table/series.hpp"

namespace quorvane::moneyflow {

namespace {

using velkit::Value;
using namespace std::string_view_literals;  // member names whose length is known where written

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
  m.emplace_back("time"sv, velkit::cellText(bars.times[row]));
  m.emplace_back("close"sv, velkit::pyRound(bars.close[row], 2));
  m.emplace_back("volume"sv, wholeVolume(bars.volume[row]));
  m.emplace_back("direction"sv, flow.direction[row] > 0 ? "inflow" : "outflow");
  m.emplace_back("flow"sv, velkit::pyRound(flow.signedFlow[row], 0));
  return rec;
}

Value barRecords(const BarArrays& bars, const Flow& flow, const std::vector<std::size_t>& rows) {
  Value out = Value::array();
  auto& items = out.get_ref<Value::array_t&>();
  items.reserve(rows.size());
  for (std::size_t row : rows) items.push_back(barRecord(bars, flow, row));
  return out;
}

Value summary(const Flow& f) {
  double inflowPct = f.totalBars ? static_cast<double>(f.inflowBars) / static_cast<double>(f.totalBars) * 100 : 0.0;
  Value out(Value::value_t::object);
  auto& m = membersOf(out);
  m.reserve(6);
  m.emplace_back("total_inflow"sv, velkit::pyRound(f.inflow, 0));
  m.emplace_back("total_outflow"sv, velkit::pyRound(std::fabs(f.outflow), 0));
  m.emplace_back("net_flow"sv, velkit::pyRound(f.net, 0));
  m.emplace_back("money_flow_index"sv, velkit::pyRound(f.mfi, 2));
  m.emplace_back("ad_line_change"sv, velkit::pyRound(f.adChange, 0));
  m.emplace_back("inflow_bar_pct"sv, velkit::pyRound(inflowPct, 1));
  return out;
}

Value barStats(const Flow& f, const std::string& interval) {
  Value out(Value::value_t::object);
  auto& m = membersOf(out);
  m.reserve(4);
  m.emplace_back("total_bars"sv, f.totalBars);
  m.emplace_back("inflow_bars"sv, f.inflowBars);
  m.emplace_back("outflow_bars"sv, f.outflowBars);
  m.emplace_back("interval"sv, interval);
  return out;
}

// The bucket records, null without buckets; their time texts move in.
Value bucketList(std::optional<std::vector<Bucket>> buckets) {
  if (!buckets) return nullptr;
  Value list = Value::array();
  auto& items = list.get_ref<Value::array_t&>();
  items.reserve(buckets->size());
  for (Bucket& b : *buckets) items.push_back(bucketRecord(std::move(b)));
  return list;
}

std::string noteText(std::size_t skipped) {
  if (skipped == 0) return kNote;
  return fmt::format("{} Skipped {} {} without high, low or close.", kNote, skipped, skipped == 1 ? "bar" : "bars");
}

// The flow map around its bucket list.
Value answer(const Flow& f, const BarArrays& bars, const std::string& interval, Value buckets) {
  Value out(Value::value_t::object);
  auto& m = membersOf(out);
  m.reserve(8);
  m.emplace_back("flow_direction"sv, f.net > 0 ? "net_inflow" : f.net < 0 ? "net_outflow" : "neutral");
  m.emplace_back("summary"sv, summary(f));
  m.emplace_back("bar_stats"sv, barStats(f, interval));
  m.emplace_back("top_inflow"sv, barRecords(bars, f, f.topInflow));
  m.emplace_back("top_outflow"sv, barRecords(bars, f, f.topOutflow));
  m.emplace_back("recent_bars"sv, barRecords(bars, f, f.recent));
  m.emplace_back("hourly_buckets"sv, std::move(buckets));
  m.emplace_back("note"sv, noteText(f.skipped));
  return out;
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
  return answer(f, bars, interval, bucketList(f.buckets));
}

Value flowMap(Flow&& f, const BarArrays& bars, const std::string& interval) {
  return answer(f, bars, interval, bucketList(std::move(f.buckets)));
}

Value flowOfHistory(const velkit::Table& hist, const std::string& period, const std::string& interval) {
  velkit::RealsOf close(hist["Close"]), high(hist["High"]), low(hist["Low"]), volume(hist["Volume"]);
  BarArrays bars{hist.labels(), close, high, low, volume};
  Flow f = computeFlow(bars, bucketsFor(interval));
  if (f.totalBars == 0) return Value{{"error", "No data for period=" + period + ", interval=" + interval}};
  return flowMap(std::move(f), bars, interval);
}

}  // namespace quorvane::moneyflow
