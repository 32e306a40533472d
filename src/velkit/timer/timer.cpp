/*
 * Times work on the monotonic clock and logs durations through spdlog. Entering sets two start
 * readings; each logged group of steps moves only the first, so leaving can report the last group
 * and then the whole run from the second. The caller's source location is passed down through
 * every call, so log lines point at the timed code.
 */
#include "velkit/timer/timer.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <cctype>

#include "velkit/clock.hpp"
#include "velkit/errors.hpp"

namespace velkit {

namespace {

// Puts "," between groups of three integer digits of a formatted number ("-1234.5" -> "-1,234.5").
std::string grouped(std::string text) {
  std::size_t begin = !text.empty() && text[0] == '-' ? 1 : 0;
  std::size_t end = begin;
  while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
  std::string out = text.substr(0, begin);
  for (std::size_t pos = begin; pos < end; ++pos) {
    // Counts digits left to the end of the integer part: in "-1234.5" that is 3 at the "2", so a
    // comma goes before it. The first test keeps "123" from getting a leading comma.
    if (pos > begin && (end - pos) % 3 == 0) out += ',';
    out += text[pos];
  }
  out.append(text, end, std::string::npos);
  return out;
}

std::string seconds(double s) { return grouped(fmt::format("{:.4f}", s)); }

// " (extra)", or nothing for a value that counts as empty (null, false, zero, empty).
std::string extraText(const Value& extra) {
  std::string text;
  if (extra.is_boolean()) {
    text = extra.get<bool>() ? "True" : "";
  } else if (extra.is_number_integer()) {
    if (extra.is_number_unsigned()) text = extra.get<unsigned long long>() ? grouped(extra.dump()) : "";
    else text = extra.get<long long>() ? grouped(extra.dump()) : "";
  } else if (extra.is_number_float()) {
    double v = extra.get<double>();
    // Tests the number, not its text, so 0.00001 still shows, as " (0.0000)".
    text = v != 0 ? seconds(v) : "";
  } else if (extra.is_string()) {
    text = extra.get<std::string>();
  } else if (!extra.is_null() && !extra.empty()) {
    text = extra.dump();
  }
  return text.empty() ? "" : " (" + text + ")";
}

spdlog::source_loc at(const std::source_location& where) {
  return {where.file_name(), static_cast<int>(where.line()), where.function_name()};
}

}  // namespace

Timer::Timer(std::string name, long long every) : name(name.empty() ? "" : "[" + name + "] "), every(every) {
  // step() takes a remainder by this value, so zero would divide by zero.
  if (every == 0) throw ValueError("Timer: every must not be 0");
}

Timer& Timer::enter() {
  double now = clock().monotonic();
  start = now;
  start_global = now;
  return *this;
}

double Timer::elapsedSinceStart(const char* what) {
  if (!start) throw AssertionFailure(std::string("Timer: ") + what + " before the timer was entered");
  end = clock().monotonic();
  interval = *end - *start;
  return *interval;
}

void Timer::log(const Value& extra, std::source_location where) {
  double took = elapsedSinceStart("log");
  if (count == 0) return;
  auto more = extraText(extra);
  // A fresh reading leaves the time spent building the extra text out of both intervals, while
  // writing the line counts towards the next one.
  start = clock().monotonic();
  spdlog::log(at(where), spdlog::level::info, "{}Duration{}: {}", name, more, seconds(took));
}

void Timer::step(std::source_location where) {
  ++count;
  // With every = 3, steps 3 and 6 log here; a seventh is left for leave().
  if (count % every == 0) log(count, where);
}

void Timer::leave(std::source_location where) {
  if (count != 0) log(count, where);
  elapsedSinceStart("leave");
  spdlog::log(at(where), spdlog::level::info, "{}Duration: {}", name, seconds(*end - *start_global));
}

Timer::Scope Timer::scoped(std::source_location where) {
  enter();
  return Scope(*this, where);
}

Timer::Scope::~Scope() {
  try {
    timer_.leave(where_);
  } catch (...) {
    // A destructor must not throw; the logging facility failing is the only way here.
  }
}

}  // namespace velkit
