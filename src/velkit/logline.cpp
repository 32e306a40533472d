/*
 * Builds a spdlog pattern formatter whose %v passes the payload through printableLines before it
 * reaches the output buffer.
 */
#include "velkit/logline.hpp"

#include <spdlog/pattern_formatter.h>

#include "velkit/words.hpp"

namespace velkit {

namespace {

class PrintableMessage : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    std::string text = printableLines(std::string_view(msg.payload.data(), msg.payload.size()));
    dest.append(text.data(), text.data() + text.size());
  }
  // Cloning the pattern formatter clones its flags too; this one keeps no state, so a fresh object
  // will do.
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<PrintableMessage>(); }
};

}  // namespace

std::unique_ptr<spdlog::formatter> printableFormatter(const std::string& pattern) {
  auto f = std::make_unique<spdlog::pattern_formatter>();
  // A custom flag takes precedence over the built-in one of the same letter.
  f->add_flag<PrintableMessage>('v');
  // Must come after add_flag: the pattern is compiled here, with the flags registered so far.
  f->set_pattern(pattern);
  return f;
}

}  // namespace velkit
