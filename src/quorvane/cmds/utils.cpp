#include "quorvane/cmds/utils.hpp"

namespace quorvane {

std::vector<std::string> expand_symbols(const std::vector<std::string>& words) {
  std::vector<std::string> out;
  for (const auto& w : words) {
    if (w.find(' ') != std::string::npos) {
      out.push_back(w);
      continue;
    }
    std::size_t start = 0;
    while (start <= w.size()) {
      auto comma = w.find(',', start);
      std::string part = w.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
      if (!part.empty()) out.push_back(part);
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  return out;
}

std::string numberText(const velkit::Value& v) {
  if (v.is_number_float()) {
    std::string s = v.dump();
    if (s.find_first_of(".en") == std::string::npos) s += ".0";
    return s;
  }
  return v.dump();
}

velkit::Table addRowSafe(velkit::Table table, velkit::Cell label, const velkit::Record& values) {
  table.addRow(std::move(label), values);
  return table;
}

}  // namespace quorvane
