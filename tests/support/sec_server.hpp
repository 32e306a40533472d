#pragma once
// A local stand-in for SEC EDGAR: serves the recorded bodies under tests/fixtures/sec at the
// addresses the SEC client asks for, plus bodies a test sets; settings() points the client (both
// base addresses and its day cache) at it.
//
// Recorded:
//   /files/company_tickers.json               company_tickers.json
//   /submissions/<name>                       submissions/<name>
//   /api/xbrl/companyfacts/<name>             companyfacts/<name>
//   filing folders (index.json listed from the folder's files):
//     Apple's 10-Q 0000320193-25-000057       xbrl/aapl-10q-0000320193-25-000057/
//     LTS One's 13F 0001894188-23-000007      13f/0001894188-23-000007/
// Anything else answers 404.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "quorvane/core/service_settings.hpp"
#include "support/local_http.hpp"
#include "support/scratch_dir.hpp"

namespace testsupport {

inline std::string secFixturePath(const std::string& rel) { return std::string(QUORVANE_SEC_FIXTURES) + "/" + rel; }

inline std::string secFixture(const std::string& rel) {
  std::ifstream in(secFixturePath(rel), std::ios::binary);
  if (!in) throw std::runtime_error("missing fixture " + rel);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The folder path of a filing under the archives base.
inline std::string secFolderPath(long long cik, const std::string& accession) {
  std::string flat;
  for (char c : accession)
    if (c != '-') flat += c;
  return "/Archives/edgar/data/" + std::to_string(cik) + "/" + flat;
}

class SecServer {
 public:
  SecServer() {
    filingFolder(320193, "0000320193-25-000057", "xbrl/aapl-10q-0000320193-25-000057");
    filingFolder(1894188, "0001894188-23-000007", "13f/0001894188-23-000007");
    server_.Get(".*", [this](const Request& req, Response& res) { answer(req, res); });
    server_.start();
  }
  ~SecServer() { server_.stop(); }
  SecServer(const SecServer&) = delete;
  SecServer& operator=(const SecServer&) = delete;

  // Answers `path` (exact, no query) with `body` and `status`, over anything recorded.
  void serve(const std::string& path, std::string body, int status = 200) {
    std::lock_guard lock(mu_);
    bodies_[path] = {status, std::move(body)};
  }
  // Serves the files of the fixture folder `dir` as the folder of filing (cik, accession).
  void filingFolder(long long cik, const std::string& accession, const std::string& dir) {
    std::lock_guard lock(mu_);
    folders_[secFolderPath(cik, accession)] = dir;
  }

  // The paths asked for, in order.
  std::vector<std::string> paths() {
    std::lock_guard lock(mu_);
    return paths_;
  }
  // The User-Agent of every request, in order.
  std::vector<std::string> userAgents() {
    std::lock_guard lock(mu_);
    return userAgents_;
  }
  std::string url(const std::string& path = "") const { return server_.url(path); }
  // Settings that send every SEC request here, with a day cache of the server's own.
  quorvane::ServiceSettings settings() const {
    quorvane::ServiceSettings s;
    s.secArchivesUrl = server_.url();
    s.secDataUrl = server_.url();
    s.secCacheDir = cache_.path() / "sec";
    return s;
  }
  const std::filesystem::path& cacheRoot() const { return cache_.path(); }

 private:
  void answer(const Request& req, Response& res) {
    std::lock_guard lock(mu_);
    paths_.push_back(req.path);
    userAgents_.push_back(req.header("User-Agent"));
    if (auto it = bodies_.find(req.path); it != bodies_.end()) {
      res.status = it->second.first;
      res.setContent(it->second.second, contentType(req.path));
      return;
    }
    if (auto rel = recorded(req.path)) {
      if (std::filesystem::is_regular_file(secFixturePath(*rel))) {
        res.setContent(secFixture(*rel), contentType(req.path));
        return;
      }
    }
    for (const auto& [folder, dir] : folders_) {
      if (req.path == folder + "/index.json") {
        res.setContent(listing(folder, dir), "application/json");
        return;
      }
    }
    res.status = 404;
    res.setContent("Not Found", "text/plain");
  }

  std::optional<std::string> recorded(const std::string& path) const {
    auto under = [&](const std::string& prefix) { return path.rfind(prefix, 0) == 0 && path.size() > prefix.size(); };
    if (path == "/files/company_tickers.json") return "company_tickers.json";
    if (under("/submissions/")) return "submissions/" + path.substr(13);
    if (under("/api/xbrl/companyfacts/")) return "companyfacts/" + path.substr(23);
    for (const auto& [folder, dir] : folders_)
      if (under(folder + "/")) return dir + "/" + path.substr(folder.size() + 1);
    return std::nullopt;
  }

  static std::string listing(const std::string& folder, const std::string& dir) {
    nlohmann::json items = nlohmann::json::array();
    std::vector<std::filesystem::directory_entry> files;
    for (const auto& e : std::filesystem::directory_iterator(secFixturePath(dir))) files.push_back(e);
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.path() < b.path(); });
    for (const auto& e : files)
      items.push_back({{"last-modified", "2025-05-02 06:01:39"},
                       {"name", e.path().filename().string()},
                       {"type", "text.gif"},
                       {"size", std::to_string(e.file_size())}});
    return nlohmann::json{{"directory", {{"item", items}, {"name", folder}, {"parent-dir", ""}}}}.dump();
  }

  static std::string contentType(const std::string& path) {
    auto ends = [&](const char* s) { return path.size() >= std::strlen(s) && path.ends_with(s); };
    if (ends(".json")) return "application/json";
    if (ends(".xml") || ends(".xsd")) return "application/xml";
    return "text/html";
  }

  LocalHttpServer server_;
  ScratchDir cache_;
  std::mutex mu_;
  std::map<std::string, std::pair<int, std::string>> bodies_;
  std::map<std::string, std::string> folders_;
  std::vector<std::string> paths_;
  std::vector<std::string> userAgents_;
};

}  // namespace testsupport
