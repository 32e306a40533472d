/*
 * Builds the tables behind the command base's two listings from the command registry. One table is
 * sorted by category and class, the other is grouped by source file, and both read each class's
 * names and metadata without changing the registry. `sourceFile` and `description` derive the
 * columns that need work, and `IOp` exposes the tables as coroutines that complete without waiting
 * on anything.
 */
#include "quorvane/cmds/listing.hpp"

#include <fmt/ranges.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <tuple>

#include "quorvane/cmds/base.hpp"
#include "velkit/pyfmt/pyfmt.hpp"

namespace quorvane::cmds {

namespace fs = std::filesystem;
using velkit::Value;

namespace {

constexpr std::size_t kDescriptionWidth = 80;

std::string joined(std::vector<std::string>::const_iterator from, std::vector<std::string>::const_iterator to) {
  return fmt::format("{}", fmt::join(from, to, ", "));
}

}  // namespace

std::string sourceFile(const velkit::CommandClass& cls) {
  try {
    if (cls.file.empty()) return "unknown";
    // Made absolute and normalised first, so that "./" and "../" parts cannot distort the
    // comparison with the working directory.
    fs::path file = fs::absolute(cls.file).lexically_normal();
    fs::path rel = file.lexically_relative(fs::current_path());
    // The relative path is empty when the two share no root, and starts with ".." when the file
    // lies outside the directory.
    if (rel.empty() || *rel.begin() == "..") return "unknown";
    return rel.string();
  } catch (const std::exception&) {
    // Path calls can throw, for instance when the working directory is gone; one bad path must not
    // spoil the whole listing.
    return "unknown";
  }
}

std::string description(const velkit::CommandClass& cls) {
  static const char* const blank = " \t\n\r\f\v";
  const std::string& doc = cls.doc;
  auto b = doc.find_first_not_of(blank);
  if (b == std::string::npos) return "";
  auto e = doc.find_last_not_of(blank);
  std::string text = doc.substr(b, e - b + 1);
  // Without a newline `find` gives npos, and `substr` then keeps the whole text.
  return text.substr(0, text.find('\n'));
}

Value commandListing(const velkit::CommandRegistry& registry, bool detailed) {
  std::vector<const velkit::CommandClass*> order;
  for (const auto& cls : registry) order.push_back(&cls);
  // Sorts pointers, leaving the registry in place; stability keeps registration order among equal
  // keys.
  std::stable_sort(order.begin(), order.end(), [](const auto* a, const auto* b) {
    return std::tie(a->category, a->className) < std::tie(b->category, b->className);
  });
  Value rows = Value::array();
  for (const auto* cls : order) {
    Value row = Value::object();
    row["Category"] = cls->category;
    row["Command"] = cls->names.empty() ? "" : cls->names.front();
    row["Aliases"] = cls->names.size() > 1 ? joined(cls->names.begin() + 1, cls->names.end()) : "";
    row["Class"] = cls->className;
    if (detailed) {
      row["File"] = sourceFile(*cls);
      std::string line = description(*cls);
      // Length and cut both count characters, not bytes, so a multibyte character is not split. A
      // line of 80 stays as it is; one of 81 becomes its first 80 plus "...".
      if (velkit::utf8Length(line) > kDescriptionWidth)
        line = velkit::pySlice(line, {0, static_cast<std::int64_t>(kDescriptionWidth), std::nullopt}) + "...";
      row["Description"] = line;
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

Value filesListing(const velkit::CommandRegistry& registry) {
  // Classes whose file cannot be told share the single key "unknown", which sorts among the real
  // paths.
  std::map<std::string, std::vector<const velkit::CommandClass*>> byFile;  // ascending file order
  for (const auto& cls : registry) byFile[sourceFile(cls)].push_back(&cls);
  Value rows = Value::array();
  for (const auto& [file, classes] : byFile)
    for (const auto* cls : classes) {
      Value row = Value::object();
      row["File"] = file;
      row["Command"] = joined(cls->names.begin(), cls->names.end());
      row["Class"] = cls->className;
      row["Category"] = cls->category;
      rows.push_back(std::move(row));
    }
  return rows;
}

}  // namespace quorvane::cmds

namespace quorvane {

asio::awaitable<Value> IOp::get_command_listing(bool detailed) {
  co_return cmds::commandListing(commandRegistry(), detailed);
}

asio::awaitable<Value> IOp::get_files_listing() { co_return cmds::filesListing(commandRegistry()); }

}  // namespace quorvane
