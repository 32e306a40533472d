#pragma once
// The way back from a job on another thread (the worker pool) to the loop that awaits it.
//
// The job's completion belongs to the loop: its handler resumes a coroutine of that loop, and
// the unit of work it keeps refers to the loop's context. So the job never holds them itself;
// it holds a LoopReturn, which the loop's context can take back. Whichever comes first wins:
// the job delivers (posts the handler to the loop), or the context is destroyed and severs the
// return (destroys the handler while the context still lives, and runs the job's `onSevered`,
// e.g. to abort it). A delivery after that does nothing, so a job may outlive its caller and
// its loop.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/append.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/query.hpp>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace velkit {

namespace asio = boost::asio;

namespace loop_return_detail {

// A return its context can sever.
class Severable {
 public:
  virtual ~Severable() = default;
  virtual void sever() noexcept = 0;
};

// The returns still open to one execution context; the context's destruction severs them all
// before it frees its queue and its other services.
class OpenReturns : public asio::execution_context::service {
 public:
  static asio::execution_context::id id;
  explicit OpenReturns(asio::execution_context& ctx) : asio::execution_context::service(ctx) {}

  // Severs `r` at once when the context is already going.
  void add(const std::shared_ptr<Severable>& r);

 private:
  void shutdown() override;

  std::mutex mu_;
  std::vector<std::weak_ptr<Severable>> open_;
  bool down_ = false;
};

}  // namespace loop_return_detail

template <class... Args>
class LoopReturn final : public loop_return_detail::Severable {
 public:
  // Made on the loop's thread by an operation's initiation: `handler` is completed on `ex`,
  // which keeps a unit of work until then. `onSevered` runs (on the thread destroying the
  // context) when the context goes first.
  template <class Handler>
  static std::shared_ptr<LoopReturn> open(const asio::any_io_executor& ex, Handler handler,
                                          std::function<void()> onSevered = {}) {
    auto r = std::shared_ptr<LoopReturn>(new LoopReturn);
    auto work = asio::prefer(ex, asio::execution::outstanding_work.tracked);
    r->completion_ = std::make_unique<Bound<decltype(work), Handler>>(std::move(work), std::move(handler));
    r->onSevered_ = std::move(onSevered);
    asio::use_service<loop_return_detail::OpenReturns>(
        asio::query(ex, asio::execution::context_as<asio::execution_context&>))
        .add(r);
    return r;
  }

  // Posts the handler with `args` to its loop. False when that has already happened, or when
  // the loop's context is gone: the answer then goes nowhere.
  bool deliver(Args... args) {
    std::lock_guard lock(mu_);
    if (!completion_) return false;
    // Posted and released under the lock: the context cannot finish severing meanwhile.
    completion_->post(std::move(args)...);
    completion_.reset();
    return true;
  }

  void sever() noexcept override {
    std::unique_ptr<Completion> dropped;
    std::function<void()> onSevered;
    {
      std::lock_guard lock(mu_);
      dropped = std::move(completion_);
      onSevered = std::move(onSevered_);
    }
    if (dropped && onSevered) onSevered();
  }

 private:
  LoopReturn() = default;

  struct Completion {
    virtual ~Completion() = default;
    virtual void post(Args&&... args) = 0;
  };

  template <class Work, class Handler>
  struct Bound final : Completion {
    Bound(Work w, Handler h) : work(std::move(w)), handler(std::move(h)) {}
    void post(Args&&... args) override {
      asio::post(work, asio::append(std::move(handler), std::move(args)...));
    }
    Work work;
    Handler handler;
  };

  std::mutex mu_;
  std::unique_ptr<Completion> completion_;
  std::function<void()> onSevered_;
};

}  // namespace velkit
