#include "velkit/error_tally.hpp"

#include <spdlog/details/os.h>

#include <algorithm>

namespace velkit {

namespace {
thread_local bool noticing = false;
}  // namespace

namespace detail {
NoticeScope::NoticeScope() : before_(noticing) { noticing = true; }
NoticeScope::~NoticeScope() { noticing = before_; }
}  // namespace detail

void ErrorTally::log(const spdlog::details::log_msg& msg) {
  if (msg.level < spdlog::level::err || msg.level == spdlog::level::off) return;
  // The marks are read where the record is handed over; a record logged on another thread (by
  // an asynchronous logger) has lost them: it counts, of no origin.
  const bool here = msg.thread_id == spdlog::details::os::thread_id();
  if (here && noticing) return;
  count_.fetch_add(1, std::memory_order_relaxed);
  LogOrigin* origin = here ? currentLogOrigin() : nullptr;
  // A part's errors are its parents' too; the outermost tells whether they are loose.
  bool loose = true;
  for (LogOrigin* o = origin; o; o = o->parent()) {
    loose = o->charge(std::string_view(msg.payload.data(), msg.payload.size()));
    origin = o;
  }
  if (origin && !loose) return;
  std::string name = origin ? origin->name() : kNoOrigin;
  std::lock_guard lock(mu_);
  ++loose_;
  auto it = std::find_if(latest_.begin(), latest_.end(), [&](const auto& e) { return e.first == name; });
  if (it != latest_.end())
    it->second = loose_;
  else
    latest_.emplace_back(std::move(name), loose_);
}

std::uint64_t ErrorTally::looseCount() const {
  std::lock_guard lock(mu_);
  return loose_;
}

std::vector<std::string> ErrorTally::looseOriginsSince(std::uint64_t from) const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const auto& [name, at] : latest_)
    if (at > from) out.push_back(name);
  return out;
}

const std::shared_ptr<ErrorTally>& errorTally() {
  static const auto tally = std::make_shared<ErrorTally>();
  return tally;
}

}  // namespace velkit
