#include "velkit/http_client.hpp"

#include <algorithm>
#include <curl/curl.h>
#include <dlfcn.h>

#include <atomic>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>
#include <cstdlib>
#include <future>
#include <limits>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <sys/socket.h>
#include <type_traits>
#include <unistd.h>

#include "velkit/async.hpp"
#include "velkit/job_stop.hpp"
#include "velkit/loop_return.hpp"
#include "velkit/words.hpp"

namespace velkit {

namespace {

// libcurl, opened by ensureHttpReady rather than linked: it brings some thirty libraries of its
// own (TLS, Kerberos, LDAP, SSH, ...), whose loading every run of the console would otherwise pay,
// most of which never send a request.
struct Curl {
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_perform) easy_perform;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
};

Curl loadCurl() {
  void* lib = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (!lib) throw HttpError(std::string("cannot load libcurl: ") + ::dlerror());
  auto find = [lib](auto& fn, const char* name) {
    fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(::dlsym(lib, name));
    if (!fn) throw HttpError(std::string("libcurl lacks ") + name);
  };
  Curl c{};
  find(c.easy_init, "curl_easy_init");
  find(c.easy_cleanup, "curl_easy_cleanup");
  find(c.easy_setopt, "curl_easy_setopt");
  find(c.easy_perform, "curl_easy_perform");
  find(c.easy_getinfo, "curl_easy_getinfo");
  find(c.easy_strerror, "curl_easy_strerror");
  find(c.slist_append, "curl_slist_append");
  find(c.slist_free_all, "curl_slist_free_all");
  decltype(&::curl_global_init) globalInit = nullptr;
  find(globalInit, "curl_global_init");
  if (globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw HttpError("cannot set up libcurl");
  return c;
}

// The loaded library, once ensureHttpReady has run.
std::atomic<const Curl*> loadedCurl{nullptr};

const Curl& curl() {
  const Curl* api = loadedCurl.load(std::memory_order_acquire);
  if (!api) throw std::logic_error("an HTTP transfer started before velkit::ensureHttpReady()");
  return *api;
}

std::string trim(const std::string& s) {
  auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  auto e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// Where the body goes, and how much of it may come; a chunk past the limit is refused, which
// ends the transfer without keeping it.
struct BodySink {
  std::string* body;
  std::size_t limit;  // 0: none
  bool over = false;
};

size_t onBody(char* data, size_t size, size_t n, void* user) {
  auto& sink = *static_cast<BodySink*>(user);
  std::size_t len = size * n;
  if (sink.limit > 0 && len > sink.limit - sink.body->size()) {
    sink.over = true;
    return 0;
  }
  sink.body->append(data, len);
  return len;
}

size_t onHeader(char* data, size_t size, size_t n, void* user) {
  auto& headers = *static_cast<std::map<std::string, std::string>*>(user);
  std::string line(data, size * n);
  if (line.rfind("HTTP/", 0) == 0) {
    headers.clear();  // a new response (after a redirect or an interim answer)
  } else if (auto colon = line.find(':'); colon != std::string::npos) {
    auto name = lower(trim(line.substr(0, colon)));
    auto value = trim(line.substr(colon + 1));
    auto [it, fresh] = headers.emplace(name, value);
    if (!fresh) it->second += ", " + value;
  }
  return size * n;
}

// Lets another thread end a running transfer at once: curl opens its sockets through here, and
// an abort shuts them down, which wakes curl from any wait on them.
struct HttpAbort {
  std::mutex mu;
  std::atomic<bool> aborted{false};
  std::vector<curl_socket_t> sockets;

  void abort() {
    std::lock_guard lock(mu);
    aborted = true;
    for (auto fd : sockets) ::shutdown(fd, SHUT_RDWR);
  }

  static curl_socket_t open(void* self, curlsocktype, curl_sockaddr* addr) {
    auto* a = static_cast<HttpAbort*>(self);
    std::lock_guard lock(a->mu);
    if (a->aborted) return CURL_SOCKET_BAD;
    curl_socket_t fd = ::socket(addr->family, addr->socktype | SOCK_CLOEXEC, addr->protocol);
    if (fd != CURL_SOCKET_BAD) a->sockets.push_back(fd);
    return fd;
  }

  static int close(void* self, curl_socket_t fd) {
    auto* a = static_cast<HttpAbort*>(self);
    std::lock_guard lock(a->mu);
    std::erase(a->sockets, fd);
    return ::close(fd);
  }

  // Covers the stretches without a socket (name resolution).
  static int progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<HttpAbort*>(self)->aborted ? 1 : 0;
  }
};

struct Settings {
  std::string userAgent;
  std::string proxy;
  std::string noProxy;
  std::size_t bodyLimit = 0;
};

[[noreturn]] void throwTooLarge(const std::string& url, std::size_t limit) {
  throw HttpBodyTooLarge("the answer from " + url + " is larger than the limit of " + std::to_string(limit) + " bytes",
                         limit);
}

HttpResponse perform(const Settings& s, const HttpRequest& req, HttpAbort* abort) {
  const Curl& api = curl();
  std::unique_ptr<CURL, decltype(&::curl_easy_cleanup)> h(api.easy_init(), api.easy_cleanup);
  if (!h) throw HttpError("cannot create an HTTP transfer");
  std::unique_ptr<curl_slist, decltype(&::curl_slist_free_all)> headers(nullptr, api.slist_free_all);
  auto addHeader = [&](const std::string& line) {
    auto* next = api.slist_append(headers.get(), line.c_str());
    if (!next) throw HttpError("cannot build the request headers");
    headers.release();
    headers.reset(next);
  };
  for (const auto& [name, value] : req.headers) addHeader(name + ": " + value);
  addHeader("Expect:");  // no 100-continue round trip before a body

  HttpResponse resp;
  std::string url = withQuery(req.url, req.query);
  char err[CURL_ERROR_SIZE] = {0};
  CURL* c = h.get();
  api.easy_setopt(c, CURLOPT_URL, url.c_str());
  api.easy_setopt(c, CURLOPT_ERRORBUFFER, err);
  api.easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  api.easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  api.easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  api.easy_setopt(c, CURLOPT_FOLLOWLOCATION, req.followRedirects ? 1L : 0L);
  api.easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  api.easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");  // every encoding curl decodes, gzip included
  api.easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(req.timeout.count()));
  auto connect = req.connectTimeout.count() > 0 ? req.connectTimeout : req.timeout;
  api.easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect.count()));
  if (req.stallTimeout.count() > 0) {
    api.easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    api.easy_setopt(c, CURLOPT_LOW_SPEED_TIME, std::max(1L, static_cast<long>((req.stallTimeout.count() + 999) / 1000)));
  }
  api.easy_setopt(c, CURLOPT_USERAGENT, s.userAgent.c_str());
  api.easy_setopt(c, CURLOPT_PROXY, s.proxy.c_str());  // "" also keeps curl off other proxy variables
  api.easy_setopt(c, CURLOPT_NOPROXY, s.noProxy.c_str());
  api.easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  BodySink sink{&resp.body, req.bodyLimit > 0 ? req.bodyLimit : s.bodyLimit};
  if (sink.limit > 0) {
    // A stated length past the limit ends the transfer before any of the body is read.
    curl_off_t cap = sink.limit > static_cast<std::size_t>(std::numeric_limits<curl_off_t>::max())
                         ? std::numeric_limits<curl_off_t>::max()
                         : static_cast<curl_off_t>(sink.limit);
    api.easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, cap);
  }
  api.easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
  api.easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  api.easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
  api.easy_setopt(c, CURLOPT_HEADERDATA, &resp.headers);
  if (abort) {
    api.easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, &HttpAbort::open);
    api.easy_setopt(c, CURLOPT_OPENSOCKETDATA, abort);
    api.easy_setopt(c, CURLOPT_CLOSESOCKETFUNCTION, &HttpAbort::close);
    api.easy_setopt(c, CURLOPT_CLOSESOCKETDATA, abort);
    api.easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    api.easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &HttpAbort::progress);
    api.easy_setopt(c, CURLOPT_XFERINFODATA, abort);
  }
  if (req.method == "GET") {
    api.easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else if (req.method == "HEAD") {
    api.easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else {
    if (req.method == "POST") api.easy_setopt(c, CURLOPT_POST, 1L);
    else api.easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    if (req.method == "POST" || !req.body.empty()) {
      api.easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
      api.easy_setopt(c, CURLOPT_POSTFIELDS, req.body.data());
    }
  }

  CURLcode rc = api.easy_perform(c);
  if (rc != CURLE_OK && abort && abort->aborted)
    throw boost::system::system_error(boost::asio::error::operation_aborted);
  if (sink.over || rc == CURLE_FILESIZE_EXCEEDED) throwTooLarge(url, sink.limit);
  if (rc == CURLE_OPERATION_TIMEDOUT) throw HttpTimeout(err[0] ? err : api.easy_strerror(rc));
  if (rc != CURLE_OK) throw HttpError(err[0] ? err : api.easy_strerror(rc));
  api.easy_getinfo(c, CURLINFO_RESPONSE_CODE, &resp.status);
  char* effective = nullptr;
  api.easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &effective);
  resp.url = effective ? effective : url;
  return resp;
}

// One awaited transfer. It owns everything the worker touches: the awaiting coroutine may be
// cancelled and gone, and its loop too, before the transfer notices the abort.
struct Transfer {
  Settings settings;
  HttpRequest req;
  HttpAbort abort;
  std::optional<HttpResponse> resp;
  std::exception_ptr error;
};

// Starts a transfer on the worker pool. The wait ends once, through the loop return: when the
// worker is done, or at once when the wait is cancelled (the transfer is then aborted); and when
// the loop's context is destroyed first, the transfer is aborted and its answer dropped.
struct StartTransfer {
  std::shared_ptr<Transfer> t;

  template <class Handler>
  void operator()(Handler handler) const {
    auto ex = asio::get_associated_executor(handler);
    auto slot = asio::get_associated_cancellation_slot(handler);
    auto complete = [slot, h = std::move(handler)](boost::system::error_code ec) mutable {
      if (slot.is_connected()) slot.clear();
      std::move(h)(ec);
    };
    auto back = LoopReturn<boost::system::error_code>::open(ex, std::move(complete), [t = t] { t->abort.abort(); });
    if (slot.is_connected()) {
      slot.assign([t = t, back](asio::cancellation_type) {
        if (back->deliver(asio::error::operation_aborted)) t->abort.abort();
      });
    }
    asio::post(workerPool(), [t = t, back] {
      if (t->abort.aborted) return;  // the wait is already over: never started
      try {
        t->resp.emplace(perform(t->settings, t->req, &t->abort));
      } catch (...) {
        t->error = std::current_exception();
      }
      back->deliver({});
    });
  }
};

}  // namespace

void ensureHttpReady() {
  if (loadedCurl.load(std::memory_order_acquire)) return;
  // Loaded and set up on a thread of its own that ends at once: OpenSSL's set-up inside curl's
  // leaves per-thread state on the thread that runs it, which a worker of the pool would keep
  // past OpenSSL's own clean-up at exit (and the leak checker reports as lost).
  static const Curl api = std::async(std::launch::async, loadCurl).get();  // a failed load is tried again
  loadedCurl.store(&api, std::memory_order_release);
}

struct HttpClient::Impl {
  std::mutex mu;
  Settings settings{"Quorvane", "", "localhost,127.0.0.1,::1"};

  Settings snapshot() {
    std::lock_guard lock(mu);
    return settings;
  }
};

HttpClient::HttpClient() : impl_(std::make_shared<Impl>()) {}
HttpClient::~HttpClient() = default;

asio::awaitable<HttpResponse> HttpClient::request(HttpRequest req) {
  ensureHttpReady();  // here, before the transfer goes to a worker
  auto t = std::make_shared<Transfer>();
  t->settings = impl_->snapshot();
  t->req = std::move(req);
  // Named, and built outside any co_await: g++ 12 mishandles aggregate temporaries there.
  StartTransfer start{t};
  co_await asio::async_initiate<decltype(asio::use_awaitable), void(boost::system::error_code)>(
      start, asio::use_awaitable);
  if (t->error) std::rethrow_exception(t->error);
  co_return std::move(*t->resp);
}

asio::awaitable<HttpResponse> HttpClient::get(std::string url,
                                              std::vector<std::pair<std::string, std::string>> query) {
  HttpRequest req;
  req.url = std::move(url);
  req.query = std::move(query);
  co_return co_await request(std::move(req));
}

HttpResponse HttpClient::requestBlocking(const HttpRequest& req) {
  ensureHttpReady();
  auto stop = currentJobStop();
  if (!stop) return perform(impl_->snapshot(), req, nullptr);
  HttpAbort abort;
  auto hook = JobStop::onRequest(stop, [&abort] { abort.abort(); });
  if (abort.aborted) throw boost::system::system_error(boost::asio::error::operation_aborted);
  return perform(impl_->snapshot(), req, &abort);
}

void HttpClient::setUserAgent(std::string ua) {
  std::lock_guard lock(impl_->mu);
  impl_->settings.userAgent = std::move(ua);
}

void HttpClient::setBodyLimit(std::size_t bytes) {
  std::lock_guard lock(impl_->mu);
  impl_->settings.bodyLimit = bytes;
}

void HttpClient::setProxy(std::string proxy) {
  std::lock_guard lock(impl_->mu);
  impl_->settings.proxy = std::move(proxy);
}

void HttpClient::setNoProxy(std::string hosts) {
  std::lock_guard lock(impl_->mu);
  impl_->settings.noProxy = std::move(hosts);
}

std::string urlEncode(const std::string& s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

std::string withQuery(const std::string& url, const std::vector<std::pair<std::string, std::string>>& query) {
  if (query.empty()) return url;
  std::string out = url;
  char sep = url.find('?') == std::string::npos ? '?' : '&';
  if (!out.empty() && (out.back() == '?' || out.back() == '&')) sep = 0;
  for (const auto& [name, value] : query) {
    if (sep) out += sep;
    out += urlEncode(name) + "=" + urlEncode(value);
    sep = '&';
  }
  return out;
}

}  // namespace velkit
