/*
 * Fetches the option chain of one expiration and reduces it to open interest by strike and side.
 * The request is layered: sendChainRequest turns transport failures into ServiceErrors,
 * answeredChainRequest turns a status outside 2xx into a refusal, and fetchChain passes both
 * through the run and then parses the body. A malformed chain fails as a whole, while a record
 * with an impossible number is only counted and dropped. getOptionChainOIFromTradier filters the
 * records that remain.
 */
#include "quorvane/clients/service_http.hpp"
#include "quorvane/clients/option_chains.hpp"

#include <simdjson.h>
#include <spdlog/spdlog.h>

#include <cmath>

#include "velkit/errors.hpp"
#include "velkit/http_client.hpp"

namespace quorvane::clients {

namespace {

constexpr const char* kChainService = "option-chain service";

using simdjson::dom::element;
using simdjson::dom::element_type;

bool isNumber(const element& e) {
  auto t = e.type();
  return t == element_type::DOUBLE || t == element_type::INT64 || t == element_type::UINT64;
}

// Call only once isNumber has answered true: the default case takes any other type for an unsigned
// integer, and value_unsafe does not check for an error.
double numberOf(const element& e) {
  switch (e.type()) {
    case element_type::DOUBLE: return e.get_double().value_unsafe();
    case element_type::INT64: return static_cast<double>(e.get_int64().value_unsafe());
    default: return static_cast<double>(e.get_uint64().value_unsafe());
  }
}

// The side letter of an option name (root, YYMMDD, C or P, eight strike digits).
char occRight(std::string_view name) {
  // Date, side letter and strike take 6 + 1 + 8 = 15 characters, so the letter is ninth from the
  // end whatever the length of the root. In XYZ240119C00150000, 18 characters long, it is at index
  // 9.
  if (name.size() < 15) return 0;
  char r = name[name.size() - 9];
  return r == 'C' || r == 'P' ? r : 0;
}

// Both ends are included, so a strike of 0 passes here and is left out later by
// getOptionChainOIFromTradier.
bool within(double v, double max) { return std::isfinite(v) && v >= 0 && v <= max; }

// Whether a record carries a number no option has.
bool absurd(const ChainRecord& r) { return !within(r.strike, kMaxStrike) || !within(r.openInterest, kMaxOpenInterest); }

// The service's own text of an error answer: the fault string of a JSON fault, else the body's
// first line, cut to a readable length.
std::string serviceText(const std::string& body) {
  constexpr std::size_t kLongest = 200;
  simdjson::dom::parser parser;
  element doc;
  std::string_view fault;
  // simdjson's get answers an error code that is zero on success, hence the negations. The fault
  // text is a view into the parser's memory and must be copied before the parser goes.
  if (!parser.parse(simdjson::padded_string(body)).get(doc) && !doc.at_pointer("/fault/faultstring").get(fault))
    return std::string(fault.substr(0, kLongest));
  std::string_view text(body);
  text = text.substr(0, text.find_first_of("\r\n"));
  auto first = text.find_first_not_of(" \t");
  // A blank first line gives an empty text, and the caller then reports the status alone.
  if (first == std::string_view::npos) return "";
  text = text.substr(first, text.find_last_not_of(" \t") - first + 1);
  return std::string(text.substr(0, kLongest));
}

ChainRecord readRecord(const element& rec) {
  if (!rec.is_object()) throw velkit::ValueError("option-chain record is not a map");
  ChainRecord out;
  element v;
  // A missing field makes get fail and leaves the default. The text "150" sets strikeNotNumber and
  // leaves the strike at 0, so the record passes the range check and stays in the chain; an empty
  // text leaves both defaults.
  if (!rec["strike"].get(v) && !v.is_null()) {
    if (isNumber(v)) out.strike = numberOf(v);
    else if (!(v.is_string() && v.get_string().value_unsafe().empty())) out.strikeNotNumber = true;
  }
  // A type that is not text is kept as its JSON form. It then counts as given, and the side is not
  // taken from the option name.
  if (!rec["option_type"].get(v) && !v.is_null())
    out.type = v.is_string() ? std::string(v.get_string().value_unsafe()) : std::string(simdjson::to_string(v));
  if (!rec["open_interest"].get(v) && !v.is_null()) {
    if (!isNumber(v)) throw velkit::ValueError("option-chain open interest is not a number");
    out.openInterest = numberOf(v);
  }
  if (!rec["expiration_date"].get(v) && !v.is_null()) {
    if (v.is_string()) {
      out.expiration = std::string(v.get_string().value_unsafe());
      out.hasExpiration = !out.expiration.empty();
    } else {
      out.hasExpiration = true;  // present but no text: read as no date later
    }
  }
  if (!rec["symbol"].get(v) && v.is_string()) out.occRight = occRight(v.get_string().value_unsafe());
  return out;
}

}  // namespace

ChainAnswer parseChain(std::string_view body) {
  // Elements point into the parser, so it must outlive all reading below; the records copy their
  // texts and do not depend on it.
  simdjson::dom::parser parser;
  element doc;
  if (auto err = parser.parse(simdjson::padded_string(body)).get(doc))
    throw velkit::ValueError(std::string("option-chain answer is not JSON: ") + simdjson::error_message(err));
  ChainAnswer out;
  if (doc.is_null()) {
    out.empty = true;
    return out;
  }
  if (!doc.is_object()) throw velkit::ValueError("option-chain answer is not a map");
  auto top = doc.get_object().value_unsafe();
  // Only null or a map without fields counts as empty. An answer of {"options": null} has one
  // field, so it gives no records but is not empty.
  out.empty = top.size() == 0;
  element options;
  if (top["options"].get(options) || options.is_null()) return out;
  if (!options.is_object()) throw velkit::ValueError("option-chain \"options\" is not a map");
  element list;
  if (options["option"].get(list) || list.is_null()) return out;
  // The range check comes after readRecord, so a record of the wrong shape still throws and fails
  // the whole chain instead of being counted as skipped.
  auto keep = [&out](ChainRecord r) {
    if (absurd(r)) ++out.skipped;
    else out.records.push_back(std::move(r));
  };
  if (list.is_object()) {  // the service sends a lone record without its list
    keep(readRecord(list));
    return out;
  }
  if (!list.is_array()) throw velkit::ValueError("option-chain \"option\" is not a list");
  auto arr = list.get_array().value_unsafe();
  out.records.reserve(arr.size());
  for (element rec : arr) keep(readRecord(rec));
  return out;
}

namespace {

// One request of the chain, its transport failures as ServiceErrors.
boost::asio::awaitable<velkit::HttpResponse> sendChainRequest(ServiceSettings settings, std::string symbol,
                                                              std::string expiration) {
  velkit::HttpClient http;
  applyServiceSettings(http, settings);
  velkit::HttpRequest req;
  req.url = settings.tradierUrl + kOptionChainPath;
  req.query = {{"symbol", symbol}, {"expiration", expiration}};
  req.headers = {{"Authorization", "Bearer " + settings.tradierKey}, {"Accept", "application/json"}};
  req.timeout = settings.optionChainTimeout;
  try {
    co_return co_await http.request(std::move(req));
  } catch (const velkit::HttpError& e) {
    throw httpFailure(kChainService, e, "Option-chain request for " + symbol + " " + expiration,
                      settings.optionChainTimeout);
  }
}

// The response of a request that was answered; a status other than 2xx as a refusal.
boost::asio::awaitable<velkit::HttpResponse> answeredChainRequest(ServiceSettings settings, std::string symbol,
                                                                  std::string expiration) {
  auto send = sendChainRequest(std::move(settings), std::move(symbol), std::move(expiration));
  velkit::HttpResponse resp = co_await std::move(send);
  if (resp.status < 200 || resp.status > 299) {
    std::string text = serviceText(resp.body);
    // A 503 with a blank body reads "HTTP 503"; with a text, the text follows after a colon.
    throw ServiceError(kChainService, ServiceFailure::Refused,
                       "HTTP " + std::to_string(resp.status) + (text.empty() ? "" : ": " + text), resp.status);
  }
  co_return resp;
}

}  // namespace

boost::asio::awaitable<ChainAnswer> fetchChain(ServiceRunPtr run, std::string symbol, std::string expiration) {
  const ServiceSettings& settings = run->settings();
  if (settings.tradierKey.empty()) throw ServiceError(kChainService, ServiceFailure::NotConfigured, "TRADIER_KEY not configured");
  // Symbol and expiration are copied because the warning about skipped records still needs them.
  auto send = answeredChainRequest(settings, symbol, expiration);
  velkit::HttpResponse resp = co_await run->request(kChainService, std::move(send));
  ChainAnswer chain;
  // Only ValueError is translated here. The response's real status goes with the failure, as any
  // 2xx can reach this point.
  try {
    chain = parseChain(resp.body);
  } catch (const velkit::ValueError& e) {
    throw ServiceError(kChainService, ServiceFailure::Unreadable, e.what(), resp.status);
  }
  if (chain.skipped)
    spdlog::warn("[tradier] {} {}: skipped {} option records with a negative, non-finite or too large strike or open interest",
                 symbol, expiration, chain.skipped);
  co_return chain;
}

boost::asio::awaitable<OpenInterestMap> getOptionChainOIFromTradier(ServiceRunPtr run, std::string symbol,
                                                                std::string expiration) {
  auto fetch = fetchChain(std::move(run), std::move(symbol), std::move(expiration));
  auto chain = co_await std::move(fetch);
  OpenInterestMap out;
  out.reserve(chain.records.size());
  for (const auto& r : chain.records) {
    // Both tests are needed for clarity of the record's state: a strike of 0 stands for missing,
    // null, zero or an empty text, and strikeNotNumber marks any other value that is no number.
    if (r.strike == 0 || r.strikeNotNumber) continue;
    if (r.type.empty() && !r.occRight) continue;
    // The option name decides only when the type is empty. Otherwise the match is exact, so any
    // type but "call" is entered as a put.
    bool call = r.type.empty() ? r.occRight == 'C' : r.type == "call";
    // Entries are added in the service's order without merging, so two records of the same strike
    // and side stay two entries.
    out.push_back({r.strike, call, r.openInterest});
  }
  co_return out;
}

}  // namespace quorvane::clients
