#pragma once
// Output to the terminal that never holds up the event loop. A terminal stopped with Ctrl-S (or
// read slowly) takes nothing for a while; a blocking write would then stop the market, the rules
// and the schedules with it. While a TerminalOutput lives, what the terminal does not take at
// once waits in a buffer, in order, and the loop writes it out as the terminal takes it.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <cstdio>
#include <memory>
#include <string_view>

namespace quorvane::app {

class TerminalOutput {
 public:
  // Takes over the writes to standard output and error that reach the terminal of standard
  // output; does nothing when standard output is no terminal. One at a time.
  explicit TerminalOutput(boost::asio::any_io_executor ex);
  // What still waits is written out first, for as long as the terminal takes to take it.
  ~TerminalOutput();
  TerminalOutput(const TerminalOutput&) = delete;
  TerminalOutput& operator=(const TerminalOutput&) = delete;

  // Whether written text waits for the terminal.
  static bool waiting();

  struct Shared;

 private:
  // Writes out what waits once the terminal takes more.
  void awaitRoom();

  std::shared_ptr<Shared> shared_;
  boost::asio::posix::stream_descriptor out_;
  bool awaiting_ = false;
  std::FILE* cStandardError_ = nullptr;  // the C library's standard error, while it is replaced
};

// For writeInFull: when a TerminalOutput lives and `fd` reaches its terminal, writes `data`
// there without waiting (the rest waits in the buffer) and answers true, `ok` telling whether the
// terminal refuses nothing; else answers false and leaves the write to the caller.
bool writeToTerminal(int fd, std::string_view data, bool& ok);

}  // namespace quorvane::app
