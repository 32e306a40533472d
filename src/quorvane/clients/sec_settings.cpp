// Addresses, cache directory and the identity of SEC EDGAR requests.
#include <cstdlib>
#include <mutex>

#include "quorvane/clients/sec_edgar.hpp"

namespace quorvane::clients::sec {

namespace {

constexpr const char* kDefaultContact = "quorvane@example.com";

// An unset variable and an empty one both give "", so callers test for emptiness alone.
std::string envText(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string baseUrl(const char* variable, const char* fallback) {
  std::string url = envText(variable);
  // The fallback is returned as it stands; a URL from the environment loses its trailing slashes,
  // though a lone "/" is kept.
  if (url.empty()) return fallback;
  while (url.size() > 1 && url.back() == '/') url.pop_back();
  return url;
}

std::mutex identityMu;
// Guarded by identityMu; none until setIdentity is first called.
std::optional<std::string> identity;

}  // namespace

std::string secArchivesUrl() { return baseUrl("QUORVANE_SEC_URL", kSecDefaultUrl); }
std::string secDataUrl() { return baseUrl("QUORVANE_SEC_DATA_URL", kSecDefaultDataUrl); }

// QUORVANE_SEC_CACHE names the directory itself, while XDG_CACHE_HOME and HOME name a parent that
// gets the subfolders added.
std::filesystem::path secCacheDir() {
  if (auto dir = envText("QUORVANE_SEC_CACHE"); !dir.empty()) return dir;
  if (auto xdg = envText("XDG_CACHE_HOME"); !xdg.empty()) return std::filesystem::path(xdg) / "quorvane" / "sec";
  return std::filesystem::path(envText("HOME")) / ".cache" / "quorvane" / "sec";
}

std::string identityText() {
  auto contact = envText("QUORVANE_SEC_CONTACT");
  return "Quorvane " + (contact.empty() ? std::string(kDefaultContact) : contact);
}

void setIdentity(const std::string& text) {
  std::lock_guard lock(identityMu);
  identity = text;
}

// The User-Agent of a request: the identity set last, else the default identity.
std::string currentIdentity() {
  // Held until the returned copy is made, so setIdentity on another thread cannot change the text
  // midway.
  std::lock_guard lock(identityMu);
  return identity ? *identity : identityText();
}

}  // namespace quorvane::clients::sec
