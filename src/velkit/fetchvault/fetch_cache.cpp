/*
 * Answers a GET's body from a file in the cache directory, or fetches it and stores it there.
 * get() and getBlocking() take the same path: cached() works out the file name from the clock,
 * sets filepath and reads the file if it exists; otherwise makeRequest() builds the request, the
 * session sends it and keep() stores the answer. keep() writes to the filepath that cached() set,
 * so cached() must run first, and an answer arriving after midnight still goes into the file of
 * the day it was asked for.
 */
#include "velkit/fetchvault/fetch_cache.hpp"

#include <date/date.h>
#include <date/tz.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <spdlog/spdlog.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <fstream>
#include <ranges>
#include <system_error>

#include "velkit/clock.hpp"
#include "velkit/errors.hpp"
#include "velkit/json/json.hpp"

namespace velkit {

namespace fs = std::filesystem;

namespace {

spdlog::source_loc where(const std::source_location& loc) {
  return {loc.file_name(), static_cast<int>(loc.line()), loc.function_name()};
}

// The whole file in one read into a buffer sized from the file, with kJsonPadding spare bytes
// past its end so that the JSON readers read it where it lies.
std::string readFile(const fs::path& path) {
  auto fail = [&path](int err) {
    return fs::filesystem_error("cannot read cache file", path, std::error_code(err, std::generic_category()));
  };
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw fail(errno);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw fail(errno);
  const std::size_t expected = st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
  // Reads up to `n` bytes at `at`; fewer only at the end of the file.
  auto readUpTo = [&](char* at, std::size_t n) {
    std::size_t got = 0;
    // read() may give fewer bytes than asked, so the loop goes on until `n` are in or it returns 0
    // at the end of the file; a call broken off by a signal is repeated.
    while (got < n) {
      ssize_t r = ::read(fd, at + got, n - got);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) throw fail(errno);
      if (r == 0) break;
      got += static_cast<std::size_t>(r);
    }
    return got;
  };
  std::string text;
  text.reserve(expected + kJsonPadding);
  text.resize(expected);
  text.resize(readUpTo(text.data(), expected));
  // The file shrank after fstat() and its end is reached. Shrinking the string keeps its capacity,
  // so the padding is still there.
  if (text.size() < expected) return text;
  // A file that grew since it was measured is read on to its end.
  char more[4096];
  while (std::size_t n = readUpTo(more, sizeof more)) text.append(more, n);
  if (text.capacity() - text.size() < kJsonPadding) text.reserve(text.size() + kJsonPadding);
  return text;
}

// Writes beside the target under a name no other writer uses, then renames it into place, so
// a reader never sees a partial file; the temporary is removed on failure.
void writeFileAtomically(const fs::path& path, const std::string& text) {
  // The process id tells processes apart and the atomic counter the writes of one process: process
  // 71 writes "x.71.0.tmp", then "x.71.1.tmp". Staying in the target's directory matters too, as a
  // rename cannot cross file systems.
  static std::atomic<unsigned> counter{0};
  fs::path tmp = path;
  tmp += fmt::format(".{}.{}.tmp", ::getpid(), counter++);
  try {
    {
      std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
      if (!out) throw fs::filesystem_error("cannot create cache file", tmp, std::error_code(errno, std::generic_category()));
      out.write(text.data(), static_cast<std::streamsize>(text.size()));
      // Closed by hand so that a failed flush of the last buffered bytes shows in the stream state
      // tested next; the destructor would swallow it and a cut file would be renamed into place.
      out.close();
      if (!out) throw fs::filesystem_error("cannot write cache file", tmp, std::make_error_code(std::errc::io_error));
    }
    fs::rename(tmp, path);
  } catch (...) {
    std::error_code ec;
    // The overload with an error code reports a failed removal without throwing, so the first
    // failure is the one rethrown.
    fs::remove(tmp, ec);
    throw;
  }
}

std::string inQuotes(const std::string& s) { return fmt::format("\"{}\"", s); }

std::string pairsText(const std::optional<FetchCache::Pairs>& pairs, bool maskValues) {
  if (!pairs) return "none";
  auto entry = [maskValues](const auto& kv) {
    return inQuotes(kv.first) + ": " + (maskValues ? std::string("***") : inQuotes(kv.second));
  };
  return fmt::format("{{{}}}", fmt::join(*pairs | std::views::transform(entry), ", "));
}

}  // namespace

FetchCache::FetchCache(HttpClient& session, std::string url, std::string filename, Options opts)
    : session(session),
      url(std::move(url)),
      filename(std::move(filename)),
      refreshMinutes(opts.refreshMinutes),
      headers(std::move(opts.headers)),
      params(std::move(opts.params)),
      filepath(std::move(opts.filepath)),
      cacheDir(std::move(opts.cacheDir)),
      timeout(opts.timeout) {
  // The member is tested through `this` because the parameter of the same name has been moved
  // from. The length 3 makes the NUL part of the refused set. The test comes before the directory
  // is created, so a refused name leaves nothing on disk.
  if (this->filename.find_first_of(std::string("/\\\0", 3)) != std::string::npos ||
      this->filename.find("..") != std::string::npos)
    throw ValueError(fmt::format("cache name {} must not hold a path separator or \"..\"", inQuotes(this->filename)));
  fs::create_directories(cacheDir);
}

// The day is New York's: at 03:00 UTC the name still carries the previous day's date. A new day
// starts a new file even in the middle of a refresh period.
std::string FetchCache::cacheFileName() const {
  auto now = clock().now();
  auto local = date::make_zoned(date::locate_zone("America/New_York"), date::floor<std::chrono::seconds>(now))
                   .get_local_time();
  std::string name = filename + "-" + date::format("%Y-%m-%d", date::floor<date::days>(local));
  if (refreshMinutes) {
    if (*refreshMinutes <= 0) throw ValueError(fmt::format("refreshMinutes must be positive, not {}", *refreshMinutes));
    // Buckets count from the epoch, not from the first fetch: with refreshMinutes 15, a clock at
    // 1000000 s gives 1000000 / 900 = 1111, and the next bucket starts at 1000800 s, so that file
    // serves for 800 s more.
    double unix = std::chrono::duration<double>(now.time_since_epoch()).count();
    auto bucket = static_cast<long long>(std::trunc(unix / (*refreshMinutes * 60.0)));
    name += fmt::format("-{}", bucket);
  }
  return name;
}

std::string FetchCache::repr() const {
  return fmt::format(
      "FetchCache(session=HttpClient@{}, url={}, filename={}, refreshMinutes={}, headers={}, params={}, "
      "filepath={}, cacheDir={}, timeout={})",
      static_cast<const void*>(&session), inQuotes(url), inQuotes(filename),
      refreshMinutes ? std::to_string(*refreshMinutes) : "none", pairsText(headers, true), pairsText(params, false),
      filepath ? inQuotes(filepath->string()) : "none", inQuotes(cacheDir.string()),
      timeout ? fmt::format("{}ms", timeout->count()) : "none");
}

std::optional<std::string> FetchCache::cached(const std::source_location& caller) {
  filepath = cacheDir / cacheFileName();
  const fs::path& path = *filepath;
  spdlog::log(where(std::source_location::current()), spdlog::level::trace, "Using cache path: {} {}",
              path.string(), repr());
  if (!fs::is_regular_file(path)) {
    spdlog::log(where(caller), spdlog::level::info, "Fetching {} from {} into {}", filename, url, path.string());
    return std::nullopt;
  }
  spdlog::log(where(caller), spdlog::level::info, "Returning previously cached path for {} at {}", filename,
              path.string());
  return readFile(path);
}

HttpRequest FetchCache::makeRequest() const {
  HttpRequest req;
  req.url = url;
  if (params) req.query = *params;
  if (headers) req.headers = *headers;
  if (timeout) req.timeout = *timeout;
  return req;
}

void FetchCache::keep(const HttpResponse& resp, const std::source_location& caller) const {
  if (resp.status < 200 || resp.status > 299) {
    spdlog::log(where(caller), spdlog::level::warn, "Not caching {}: answer status {}", filename, resp.status);
    return;
  }
  writeFileAtomically(*filepath, resp.body);
}

void FetchCache::forget() {
  filepath = cacheDir / cacheFileName();
  std::error_code ec;
  fs::remove(*filepath, ec);
}

// The file is tested, read and written on the loop: small blocking calls, like the rest of a
// request's set-up.
boost::asio::awaitable<std::string> FetchCache::get(std::source_location caller) {
  if (auto body = cached(caller)) co_return std::move(*body);
  HttpResponse resp = co_await session.request(makeRequest());
  // Stored before the body is moved out; the other way round the file could lose its content.
  keep(resp, caller);
  co_return std::move(resp.body);
}

HttpResponse FetchCache::getBlocking(const std::function<void()>& beforeFetch, std::source_location caller) {
  if (auto body = cached(caller)) {
    // The file holds the body alone, so the status is set by hand and the headers of the first
    // answer are not available here.
    HttpResponse resp;
    resp.status = 200;
    resp.body = std::move(*body);
    resp.url = url;
    return resp;
  }
  if (beforeFetch) beforeFetch();
  HttpResponse resp = session.requestBlocking(makeRequest());
  keep(resp, caller);
  return resp;
}

}  // namespace velkit
