// A parent and a forked worker talk through two pipes made before the fork.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "velkit/streamduct/async_pipe.hpp"
#include "velkit/streamduct/pipe_support.hpp"

namespace velkit {
namespace {

using namespace velkit::pipetest;
using asio::awaitable;

// Worker: answers every value with the value wrapped, and every raw frame reversed, until
// a null value arrives.
awaitable<void> worker(AsyncPIPE& in, AsyncPIPE& out) {
  for (;;) {
    Value v = co_await in.readPickle();
    if (v.is_null()) co_return;
    Value answer = Value::object();
    answer["echo"] = v;
    answer["pid"] = ::getpid();
    co_await out.writePickle(answer);
    std::string raw = co_await in.readActual();
    co_await out.writeWithHeader(std::string(raw.rbegin(), raw.rend()));
  }
}

struct Child {
  pid_t pid = -1;
  // Waits for the exit status for at most a few seconds, then kills the child.
  int reap() {
    for (int i = 0; i < 5000; ++i) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      ::usleep(1000);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
    return -1;
  }
  ~Child() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

awaitable<void> talk(AsyncPIPE& toChild, AsyncPIPE& fromChild, pid_t childPid) {
  const std::string big(2 << 20, 'q');  // larger than the pipe holds
  for (int i = 0; i < 3; ++i) {
    Value v = Value::object();
    v["n"] = i;
    v["text"] = "é";
    co_await toChild.writePickle(v);
    const std::string raw = i == 1 ? big + "!" : "abc";
    co_await toChild.writeWithHeader(raw);
    const Value answer = co_await fromChild.readPickle();
    EXPECT_EQ(answer["echo"], v);
    EXPECT_EQ(answer["pid"], childPid);
    EXPECT_EQ(co_await fromChild.readWithHeader(), std::string(raw.rbegin(), raw.rend()));
  }
  co_await toChild.writePickle(Value());
}

TEST(PipeAcrossFork, ParentAndWorkerExchangeFrames) {
  AsyncPIPE toChild, fromChild;
  Child child;
  child.pid = ::fork();
  ASSERT_GE(child.pid, 0);
  if (child.pid == 0) {
    int code = 0;
    try {
      asio::io_context io;
      toChild.setup(io.get_executor(), false);
      fromChild.setup(io.get_executor(), false);
      runWithDeadline(io, worker(toChild, fromChild));
      toChild.close();
      fromChild.close();
    } catch (...) {
      code = 1;
    }
    ::_exit(code);
  }
  asio::io_context io;
  toChild.setup(io.get_executor(), false);
  fromChild.setup(io.get_executor(), false);
  runWithDeadline(io, talk(toChild, fromChild, child.pid));
  EXPECT_EQ(child.reap(), 0);
  toChild.close();
  fromChild.close();
}

}  // namespace
}  // namespace velkit
