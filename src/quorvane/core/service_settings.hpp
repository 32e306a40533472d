#pragma once
// What the clients of outside services need to reach them: base addresses, keys, contact,
// cache folder, time limits and the largest body read. Read once at start-up; tests build
// their own value.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>

namespace quorvane {

inline constexpr const char* kFinnhubDefaultUrl = "https://finnhub.io";
inline constexpr std::chrono::seconds kFinnhubPhaseTimeout{30};
inline constexpr const char* kCalendarDefaultExchange = "NYSE";
inline constexpr const char* kDefaultUserTimezone = "America/New_York";
inline constexpr const char* kTradierDefaultUrl = "https://api.tradier.com";
inline constexpr std::chrono::seconds kOptionChainTimeout{30};
inline constexpr const char* kYahooDefaultUrl = "https://query2.finance.yahoo.com";
inline constexpr const char* kYahooDefaultCookieUrl = "https://fc.yahoo.com";
inline constexpr std::chrono::seconds kYahooTimeout{30};
inline constexpr const char* kSecDefaultUrl = "https://www.sec.gov";
inline constexpr const char* kSecDefaultDataUrl = "https://data.sec.gov";
inline constexpr const char* kSecDefaultContact = "quorvane@example.com";
inline constexpr std::chrono::seconds kSecTimeout{30};
// Real answers stay well under this (SEC company facts, the largest, are under 50 MB).
inline constexpr const char* kDefaultNoProxy = "localhost,127.0.0.1,::1";
inline constexpr std::size_t kDefaultBodyLimit = 256u << 20;

struct ServiceSettings {
  // The calendar service: base address (no trailing "/"), token (empty: not configured), and
  // the limit of each phase of a request (connecting; waiting for or reading the answer, in
  // whole seconds).
  std::string finnhubUrl = kFinnhubDefaultUrl;
  std::string finnhubKey;
  std::chrono::milliseconds finnhubPhaseTimeout = kFinnhubPhaseTimeout;
  // The calendar command's exchange and the user's time-zone name, each as given (an empty
  // value stays empty: the command then reports the unknown name).
  std::string calendarExchange = kCalendarDefaultExchange;
  std::string userTimezone = kDefaultUserTimezone;

  // The option-chain service: base address (no trailing "/"), token (empty: not configured),
  // and the limit of a whole request.
  std::string tradierUrl = kTradierDefaultUrl;
  std::string tradierKey;
  std::chrono::milliseconds optionChainTimeout = kOptionChainTimeout;

  // Yahoo Finance: the data address and where the session cookie is picked up (the data
  // address itself when it was given, so one local server serves both), and the limit of
  // each request, connection included.
  std::string yahooUrl = kYahooDefaultUrl;
  std::string yahooCookieUrl = kYahooDefaultCookieUrl;
  std::chrono::milliseconds yahooTimeout = kYahooTimeout;

  // SEC EDGAR: archives and data addresses, the User-Agent every request carries, the folder
  // of the day cache, and the limit of each request.
  std::string secArchivesUrl = kSecDefaultUrl;
  std::string secDataUrl = kSecDefaultDataUrl;
  std::string secIdentity = std::string("Quorvane ") + kSecDefaultContact;
  std::filesystem::path secCacheDir;
  std::chrono::milliseconds secTimeout = kSecTimeout;

  // The speech service's base address (used verbatim); empty: not configured.
  std::string voxbellUrl;

  // The proxy every outside-service request goes through, plain and secure alike (empty:
  // none), and the hosts reached without it (the proxy client's list form).
  std::string httpsProxy;
  std::string noProxy = kDefaultNoProxy;

  // The largest answer body any client reads; a longer one fails without being kept.
  std::size_t bodyLimit = kDefaultBodyLimit;
};

// The settings from the environment, each unset or empty variable keeping its default:
//   QUORVANE_FINNHUB_URL, FINNHUB_KEY, QUORVANE_TRADIER_URL, TRADIER_KEY,
//   QUORVANE_EXCHANGE and QUORVANE_TIMEZONE (set to the empty text: kept empty),
//   QUORVANE_YAHOO_URL (also the cookie address when set), HTTPS_PROXY, NO_PROXY (else no_proxy),
//   QUORVANE_SEC_URL, QUORVANE_SEC_DATA_URL, QUORVANE_SEC_CONTACT ("Quorvane <contact>"),
//   QUORVANE_SEC_CACHE (else $XDG_CACHE_HOME/quorvane/sec, else $HOME/.cache/quorvane/sec),
//   QUORVANE_VOXBELL_URL.
// Addresses lose their trailing "/".
ServiceSettings serviceSettingsFromEnvironment();

// `url` without trailing "/", or `fallback` when it is empty.
std::string baseAddress(std::string url, const char* fallback);

}  // namespace quorvane
