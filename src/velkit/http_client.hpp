#pragma once
// One HTTP client for outside services (libcurl on the worker pool, awaited).
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace velkit {

struct HttpResponse {
  long status = 0;
  std::map<std::string, std::string> headers;  // lower-cased names
  std::string body;
  std::string url;  // the final address after redirects
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> query;    // URL-encoded when sent
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;                                          // sent as is (POST/PUT)
  std::chrono::milliseconds timeout{30000};        // whole request; 0: no limit
  std::chrono::milliseconds connectTimeout{0};     // connecting only; 0: bounded by `timeout` alone
  // Waiting for or reading the answer: a time-out when no byte moves for this long (whole
  // seconds, at least one); 0: none.
  std::chrono::milliseconds stallTimeout{0};
  bool followRedirects = true;
  // The largest answer body read, in bytes (after decoding); a longer answer ends the transfer
  // with HttpBodyTooLarge before more is kept. 0: the client's limit (setBodyLimit).
  std::size_t bodyLimit = 0;
};

// Thrown for transport failures (refused, time-out, DNS); an HTTP error status is not one.
struct HttpError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// A transport failure that is a time-out (connecting, the whole request, or a stalled answer).
struct HttpTimeout : HttpError {
  using HttpError::HttpError;
};
// An answer whose body is longer than the request's limit: the transfer stopped at the limit
// and nothing of the body is returned.
struct HttpBodyTooLarge : HttpError {
  HttpBodyTooLarge(const std::string& what, std::size_t limitBytes) : HttpError(what), limit(limitBytes) {}
  std::size_t limit;
};

// Loads libcurl and runs its global set-up, once, on a short-lived thread of its own (never on
// the caller's: a pool worker would keep OpenSSL's per-thread state past its clean-up); later
// calls return at once. Every request calls it first, on the thread that sends it (the loop's
// for `request`), so a process that sends none never loads the library. Throws HttpError when
// libcurl cannot be loaded or set up.
void ensureHttpReady();

class HttpClient {
 public:
  HttpClient();  // no proxy until setProxy
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Runs on the worker pool and is awaited, after ensureHttpReady on the caller's thread.
  // Cancelling the awaiting coroutine ends the wait at once with operation_aborted; the transfer
  // itself is aborted shortly after.
  boost::asio::awaitable<HttpResponse> request(HttpRequest req);
  boost::asio::awaitable<HttpResponse> get(std::string url,
                                           std::vector<std::pair<std::string, std::string>> query = {});
  // Blocking form, for code already on a worker thread. Inside a run_blocking job, the job's
  // stop aborts it (operation_aborted), and a stopped job's request never starts.
  HttpResponse requestBlocking(const HttpRequest& req);

  void setUserAgent(std::string ua);
  // The body limit of requests that set none; 0: no limit (the default).
  void setBodyLimit(std::size_t bytes);
  void setProxy(std::string proxy);  // empty: no proxy
  // Hosts reached without the proxy (curl's no-proxy list); by default loopback.
  void setNoProxy(std::string hosts);

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

// Percent-encodes a query component (everything but letters, digits and "-._~").
std::string urlEncode(const std::string& s);

// `url` with the query appended ("?" or "&" as needed), names and values percent-encoded.
std::string withQuery(const std::string& url, const std::vector<std::pair<std::string, std::string>>& query);

}  // namespace velkit
