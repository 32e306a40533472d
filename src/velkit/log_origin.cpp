#include "velkit/log_origin.hpp"

#include <boost/asio/execution.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/require.hpp>
#include <utility>

namespace velkit {

namespace asio = boost::asio;

namespace {

thread_local LogOrigin* current = nullptr;

// An executor that runs what it is given through `inner_` with an origin current: its own, or,
// when it follows, the one current where the function was given to it. The properties it is
// asked for are the inner executor's; an executor required or preferred from a following one
// keeps the origin current at that moment, as the ending of an operation is given to the
// executor preferred when the operation began.
class OriginExecutor {
 public:
  OriginExecutor(asio::any_io_executor inner, std::shared_ptr<LogOrigin> origin, bool follows) noexcept
      : inner_(std::move(inner)), origin_(std::move(origin)), follows_(follows) {}

  bool follows() const { return follows_; }

  template <class Property>
    requires asio::can_query<const asio::any_io_executor&, Property>::value
  decltype(auto) query(const Property& p) const {
    return asio::query(inner_, p);
  }

  template <class Property>
    requires asio::can_require<const asio::any_io_executor&, Property>::value
  OriginExecutor require(const Property& p) const {
    return OriginExecutor(asio::require(inner_, p), origin(), false);
  }

  template <class Property>
    requires asio::can_prefer<const asio::any_io_executor&, Property>::value
  OriginExecutor prefer(const Property& p) const {
    return OriginExecutor(asio::prefer(inner_, p), origin(), false);
  }

  template <class F>
  void execute(F&& f) const {
    inner_.execute([origin = origin(), f = std::forward<F>(f)]() mutable {
      LogOriginScope scope(origin.get());
      std::move(f)();
    });
  }

  friend bool operator==(const OriginExecutor& a, const OriginExecutor& b) noexcept {
    return a.follows_ == b.follows_ && a.origin_ == b.origin_ && a.inner_ == b.inner_;
  }
  friend bool operator!=(const OriginExecutor& a, const OriginExecutor& b) noexcept { return !(a == b); }

 private:
  std::shared_ptr<LogOrigin> origin() const { return follows_ ? heldLogOrigin() : origin_; }

  asio::any_io_executor inner_;
  std::shared_ptr<LogOrigin> origin_;
  bool follows_;
};

}  // namespace

std::uint64_t LogOrigin::end() {
  // One read-modify-write of the word a charge adds to: every charge comes before it, and is
  // counted in what it reads, or after it, and sees the end.
  const std::uint64_t before = state_.fetch_or(kEnded, std::memory_order_acq_rel);
  if (!(before & kEnded)) ownErrors_.store(before >> 1, std::memory_order_release);
  return ownErrors_.load(std::memory_order_acquire);
}

std::shared_ptr<LogOrigin> LogOrigin::partOf(std::shared_ptr<LogOrigin> parent) {
  if (!parent) return make(kNoOriginName, Kind::background);
  const Kind kind = parent->kind();
  return std::make_shared<LogOrigin>(Made{}, std::string(), kind, std::move(parent));
}

std::optional<std::string> LogOrigin::firstError() const {
  std::lock_guard lock(firstMu_);
  return firstError_;
}

bool LogOrigin::charge(std::string_view text) {
  const std::uint64_t before = state_.fetch_add(2, std::memory_order_acq_rel);
  if (!(before & kEnded)) {
    std::lock_guard lock(firstMu_);
    if (!firstError_) firstError_.emplace(text);
  }
  return kind_ == Kind::background || (before & kEnded);
}

LogOrigin* currentLogOrigin() { return current; }

std::shared_ptr<LogOrigin> heldLogOrigin() { return current ? current->shared_from_this() : nullptr; }

LogOriginScope::LogOriginScope(LogOrigin* origin) : before_(current) { current = origin; }

LogOriginScope::~LogOriginScope() { current = before_; }

asio::any_io_executor withLogOrigin(asio::any_io_executor ex, std::shared_ptr<LogOrigin> origin) {
  return OriginExecutor(std::move(ex), std::move(origin), false);
}

asio::any_io_executor followLogOrigin(asio::any_io_executor ex) {
  if (followsLogOrigin(ex)) return ex;
  return OriginExecutor(std::move(ex), nullptr, true);
}

bool followsLogOrigin(const asio::any_io_executor& ex) {
  const auto* origin = ex.target<OriginExecutor>();
  return origin && origin->follows();
}

}  // namespace velkit
