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

// An executor that runs what it is given through `inner_` with `origin_` current; the
// properties it is asked for are the inner executor's.
class OriginExecutor {
 public:
  OriginExecutor(asio::any_io_executor inner, std::shared_ptr<LogOrigin> origin) noexcept
      : inner_(std::move(inner)), origin_(std::move(origin)) {}

  template <class Property>
    requires asio::can_query<const asio::any_io_executor&, Property>::value
  decltype(auto) query(const Property& p) const {
    return asio::query(inner_, p);
  }

  template <class Property>
    requires asio::can_require<const asio::any_io_executor&, Property>::value
  OriginExecutor require(const Property& p) const {
    return OriginExecutor(asio::require(inner_, p), origin_);
  }

  template <class Property>
    requires asio::can_prefer<const asio::any_io_executor&, Property>::value
  OriginExecutor prefer(const Property& p) const {
    return OriginExecutor(asio::prefer(inner_, p), origin_);
  }

  template <class F>
  void execute(F&& f) const {
    inner_.execute([origin = origin_, f = std::forward<F>(f)]() mutable {
      LogOriginScope scope(origin.get());
      std::move(f)();
    });
  }

  friend bool operator==(const OriginExecutor& a, const OriginExecutor& b) noexcept {
    return a.origin_ == b.origin_ && a.inner_ == b.inner_;
  }
  friend bool operator!=(const OriginExecutor& a, const OriginExecutor& b) noexcept { return !(a == b); }

 private:
  asio::any_io_executor inner_;
  std::shared_ptr<LogOrigin> origin_;
};

}  // namespace

LogOrigin* currentLogOrigin() { return current; }

LogOriginScope::LogOriginScope(LogOrigin* origin) : before_(current) { current = origin; }

LogOriginScope::~LogOriginScope() { current = before_; }

asio::any_io_executor withLogOrigin(asio::any_io_executor ex, std::shared_ptr<LogOrigin> origin) {
  return OriginExecutor(std::move(ex), std::move(origin));
}

}  // namespace velkit
