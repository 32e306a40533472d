#pragma once
// The stop request of a job on the worker pool: run_blocking makes one per job and requests it
// when the awaiting coroutine is cancelled (or its loop goes). Blocking work inside the job (an
// HTTP request) finds it through currentJobStop() and ends early.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace velkit {

class JobStop {
 public:
  // Keeps a callback registered while it lives; destroyed, the callback is neither registered
  // nor running.
  class Hook {
   public:
    Hook() = default;
    Hook(std::shared_ptr<JobStop> stop, std::uint64_t id) : stop_(std::move(stop)), id_(id) {}
    ~Hook();
    Hook(Hook&& o) noexcept : stop_(std::move(o.stop_)), id_(o.id_) {}
    Hook& operator=(Hook&&) = delete;
    Hook(const Hook&) = delete;
    Hook& operator=(const Hook&) = delete;

   private:
    std::shared_ptr<JobStop> stop_;
    std::uint64_t id_ = 0;
  };

  bool requested() const;
  // Marks the job stopped and runs each registered callback once; later calls do nothing.
  void request();
  // Runs `fn` on request, at once when already requested. `fn` must not register or unhook.
  [[nodiscard]] static Hook onRequest(const std::shared_ptr<JobStop>& stop, std::function<void()> fn);

 private:
  mutable std::mutex mu_;
  bool requested_ = false;
  std::uint64_t nextId_ = 1;
  std::map<std::uint64_t, std::function<void()>> callbacks_;
};

// The stop of the run_blocking job running on this thread; null outside one.
std::shared_ptr<JobStop> currentJobStop();

// Makes `stop` the calling thread's current job stop while it lives.
class JobStopScope {
 public:
  explicit JobStopScope(std::shared_ptr<JobStop> stop);
  ~JobStopScope();
  JobStopScope(const JobStopScope&) = delete;
  JobStopScope& operator=(const JobStopScope&) = delete;

 private:
  std::shared_ptr<JobStop> outer_;
};

}  // namespace velkit
