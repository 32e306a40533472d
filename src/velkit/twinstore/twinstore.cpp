/*
 * Supports the two-level store with JSON text for keys and values, a test for empty values and a
 * guard to run before a cache directory is deleted. The guard brings target and home directory to
 * the same resolved form, so links and ".." cannot hide a match.
 */
#include "velkit/twinstore/twinstore.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "velkit/errors.hpp"
#include "velkit/json/json.hpp"

namespace velkit::twinstore {

namespace fs = std::filesystem;

std::string diskText(const Value& v) { return writeJson(v); }

std::string notFoundMessage(const Value& key) {
  // Invalid UTF-8 in the key is replaced, because a strict dump would throw its own error instead
  // of giving the message.
  return "key not found: " + key.dump(-1, ' ', false, Value::error_handler_t::replace);
}

bool countsAsPresent(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null: return false;
    case Value::value_t::boolean: return v.get<bool>();
    case Value::value_t::number_integer: return v.get<std::int64_t>() != 0;
    case Value::value_t::number_unsigned: return v.get<std::uint64_t>() != 0;
    case Value::value_t::number_float: return v.get<double>() != 0.0;
    case Value::value_t::string: return !v.get_ref<const std::string&>().empty();
    case Value::value_t::array:
    case Value::value_t::object: return !v.empty();
    case Value::value_t::binary: return !v.get_binary().empty();
    default: return true;
  }
}

namespace {

fs::path homeDirectory() {
  if (const char* h = std::getenv("HOME"); h && *h) return h;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return {};
}

// Absolute, with symbolic links, "." and ".." resolved as far as the path exists.
fs::path resolved(const fs::path& p) {
  fs::path r = fs::weakly_canonical(fs::absolute(p)).lexically_normal();
  // With the separator kept, the parent of "/data/" would be "/data" instead of "/", and the
  // top-level test in checkRemovable would miss it.
  if (!r.has_filename() && r != r.root_path()) r = r.parent_path();  // drop a trailing separator
  return r;
}

bool isAncestorOrSelf(const fs::path& dir, const fs::path& p) {
  auto d = dir.begin(), q = p.begin();
  // Compares whole components, so "/srv/app" is no ancestor of "/srv/application".
  for (; d != dir.end() && !d->empty(); ++d, ++q)
    if (q == p.end() || *d != *q) return false;
  return true;
}

}  // namespace

void checkRemovable(const std::string& dir) {
  auto refuse = [&] { throw AssertionFailure("refusing to remove " + (dir.empty() ? std::string("\"\"") : dir)); };
  if (dir.empty()) refuse();
  fs::path target = resolved(dir);
  if (target == target.root_path() || target.parent_path() == target.root_path()) refuse();
  // When no home directory can be found, this test is skipped and only the earlier ones apply.
  if (fs::path home = homeDirectory(); !home.empty() && isAncestorOrSelf(target, resolved(home))) refuse();
}

}  // namespace velkit::twinstore
