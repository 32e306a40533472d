#include "app/terminal_text.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cwchar>

namespace quorvane::app {

std::vector<std::string_view> lineViewsOf(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t from = 0;
  std::size_t lf = text.find('\n');
  std::size_t cr = text.find('\r');
  while (true) {
    std::size_t end = std::min(lf, cr);  // npos where neither is left
    lines.push_back(text.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from));
    if (end == std::string_view::npos) return lines;
    from = end + 1;
    if (lf == end) lf = text.find('\n', from);
    if (cr == end) cr = text.find('\r', from);
  }
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  for (auto line : lineViewsOf(text)) lines.emplace_back(line);
  return lines;
}

namespace {

// Whether the 8 bytes at `p` are all printable ASCII (0x20 to 0x7e), one column each.
bool printableAscii8(const char* p) {
  constexpr std::uint64_t kOnes = 0x0101010101010101, kHighs = 0x8080808080808080;
  std::uint64_t w = 0;
  std::memcpy(&w, p, sizeof w);
  std::uint64_t del = w ^ (0x7f * kOnes);
  // A high bit, a byte below 0x20 or a DEL byte shows in the high bits.
  return ((w | ((w - 0x20 * kOnes) & ~w) | ((del - kOnes) & ~del)) & kHighs) == 0;
}

}  // namespace

std::size_t columnsOf(std::string_view text) {
  std::size_t columns = 0;
  std::mbstate_t state{};
  bool initial = true;  // the shift state is the initial one
  for (std::size_t i = 0; i < text.size();) {
    // An ASCII byte in the initial shift state is its own character in every character set the
    // C library offers: measured without the locale's converters, as wcwidth would.
    if (initial && i + 8 <= text.size() && printableAscii8(text.data() + i)) {
      columns += 8;
      i += 8;
      continue;
    }
    if (auto byte = static_cast<unsigned char>(text[i]); byte < 0x80 && initial) {
      columns += byte >= 0x20 && byte < 0x7f ? 1 : byte == 0 ? 0 : 2;
      ++i;
      continue;
    }
    wchar_t wc = 0;
    std::size_t n = std::mbrtowc(&wc, text.data() + i, text.size() - i, &state);
    if (n == static_cast<std::size_t>(-1) || n == static_cast<std::size_t>(-2)) {
      columns += 4;
      state = {};
      initial = true;
      ++i;
      continue;
    }
    initial = std::mbsinit(&state) != 0;
    int w = ::wcwidth(wc);
    columns += w >= 0 ? static_cast<std::size_t>(w) : 2;
    i += n == 0 ? 1 : n;
  }
  return columns;
}

}  // namespace quorvane::app
