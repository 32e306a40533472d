#include "app/terminal_text.hpp"

#include <cwchar>

namespace quorvane::app {

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  while (true) {
    std::size_t end = text.find_first_of("\r\n", from);
    lines.push_back(text.substr(from, end == std::string::npos ? std::string::npos : end - from));
    if (end == std::string::npos) return lines;
    from = end + 1;
  }
}

std::size_t columnsOf(std::string_view text) {
  std::size_t columns = 0;
  std::mbstate_t state{};
  for (std::size_t i = 0; i < text.size();) {
    // An ASCII byte in the initial shift state is its own character in every character set the
    // C library offers: measured without the locale's converters, as wcwidth would.
    if (auto byte = static_cast<unsigned char>(text[i]); byte < 0x80 && std::mbsinit(&state)) {
      columns += byte >= 0x20 && byte < 0x7f ? 1 : byte == 0 ? 0 : 2;
      ++i;
      continue;
    }
    wchar_t wc = 0;
    std::size_t n = std::mbrtowc(&wc, text.data() + i, text.size() - i, &state);
    if (n == static_cast<std::size_t>(-1) || n == static_cast<std::size_t>(-2)) {
      columns += 4;
      state = {};
      ++i;
      continue;
    }
    int w = ::wcwidth(wc);
    columns += w >= 0 ? static_cast<std::size_t>(w) : 2;
    i += n == 0 ? 1 : n;
  }
  return columns;
}

}  // namespace quorvane::app
