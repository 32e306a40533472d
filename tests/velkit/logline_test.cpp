#include "velkit/logline.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <sstream>

namespace {

// The lines a logger with the printable formatter writes for `log`.
template <class Log>
std::string logged(Log log) {
  std::ostringstream out;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
  spdlog::logger logger("logline-test", sink);
  logger.set_formatter(velkit::printableFormatter("%l %v"));
  log(logger);
  logger.flush();
  return out.str();
}

// Whatever a message echoes (typed words, a service's text, a failure) reaches the terminal
// with its control characters escaped; the pattern's own parts and line breaks stay.
TEST(PrintableFormatter, EscapesControlsInTheMessageOnly) {
  EXPECT_EQ(logged([](auto& l) { l.info("[{}] Parsed", "say \x1b]0;pwned\x07 x"); }),
            "info [say \\x1b]0;pwned\\x07 x] Parsed\n");
  EXPECT_EQ(logged([](auto& l) { l.error("Created:\n{}", "\x1b[31mred\r"); }), "error Created:\n\\x1b[31mred\\r\n");
  EXPECT_EQ(logged([](auto& l) { l.warn("caf\xc3\xa9 \xc2\x9b" "31m"); }), "warning caf\xc3\xa9 \\x9b31m\n");
}

}  // namespace
