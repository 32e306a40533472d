#pragma once
// Lines of an input descriptor, awaited on the event loop without holding it up.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvane::app {

// A pump thread copies the descriptor's bytes, with plain blocking reads, into a pipe of our
// own that the loop waits on. The descriptor's flags are left as they are: its open file may be
// shared with standard output (a terminal, a socket), where non-blocking mode would make writes
// fail. The thread ends at the end of input, or at its next input once the reader is gone; it
// never holds up the program's exit.
class LineReader {
 public:
  // Reads `fd`, which must stay open for the life of the process.
  LineReader(boost::asio::any_io_executor ex, int fd);
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // The next line without its newline; nothing at the end of input (a last line without a
  // newline still comes first). Throws std::system_error when reading the descriptor failed.
  boost::asio::awaitable<std::optional<std::string>> next();

  // What the pump thread hands over besides the bytes.
  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
  boost::asio::posix::stream_descriptor pipe_;
  std::vector<char> chunk_ = std::vector<char>(1 << 16);  // one read from the pipe
  std::string buffer_;                                    // read; answered up to `start_`
  std::size_t start_ = 0;                                 // the first byte not answered yet
  bool ended_ = false;
};

}  // namespace quorvane::app
