#pragma once
// Daily file cache for the body of one HTTP GET: the answer is fetched at most once per
// US/Eastern calendar day (or per refresh period) and kept as a file named after the cache
// name and the day. Made for one request and awaited once.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <source_location>
#include <string>
#include <utility>
#include <vector>

#include "velkit/http_client.hpp"

namespace velkit {

struct FetchCacheOptions {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  std::optional<int> refreshMinutes{};  // absent: one file per day
  std::optional<Pairs> headers{};
  std::optional<Pairs> params{};
  std::optional<std::filesystem::path> filepath{};  // replaced by get()
  std::filesystem::path cacheDir{".cache"};
  std::optional<std::chrono::milliseconds> timeout{};  // whole request; absent: the client's default
};

class FetchCache {
 public:
  using Pairs = FetchCacheOptions::Pairs;
  using Options = FetchCacheOptions;

  // Creates `cacheDir` (and its parents) when missing. `filename` is the cache key and the
  // start of the file name: a path separator or ".." in it is refused.
  FetchCache(HttpClient& session, std::string url, std::string filename, Options opts = {});

  // The body text, from today's file when there is one, else fetched; sets `filepath`. An
  // answer whose status is not 2xx is returned but not kept. Failures reach the caller.
  boost::asio::awaitable<std::string> get(std::source_location caller = std::source_location::current());

  // The blocking twin of get(), for code on a worker thread: answers the whole response (a body
  // read from today's file comes with status 200). `beforeFetch`, when given, runs just before
  // a request goes out (never for a cached body), e.g. to pass a rate limit.
  HttpResponse getBlocking(const std::function<void()>& beforeFetch = nullptr,
                           std::source_location caller = std::source_location::current());

  // Removes today's file (sets `filepath`), so the next get() fetches again: for a body that
  // turned out unusable. Nothing happens when there is none.
  void forget();

  // "FetchCache(session=..., url=..., ...)", every field in order (header values masked).
  std::string repr() const;

  HttpClient& session;  // owned by the caller
  std::string url;
  std::string filename;
  std::optional<int> refreshMinutes;
  std::optional<Pairs> headers;
  std::optional<Pairs> params;
  std::optional<std::filesystem::path> filepath;
  std::filesystem::path cacheDir;
  std::optional<std::chrono::milliseconds> timeout;

 private:
  std::string cacheFileName() const;
  // Sets `filepath` to today's file and answers its text when it exists.
  std::optional<std::string> cached(const std::source_location& caller);
  HttpRequest makeRequest() const;
  // Keeps a 2xx answer in `filepath`.
  void keep(const HttpResponse& resp, const std::source_location& caller) const;
};

}  // namespace velkit
