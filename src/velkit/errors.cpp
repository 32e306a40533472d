/*
 * Sorts caught failures into cancellations and others, and finds a text to show for them. An
 * exception_ptr can't be inspected directly, so the functions rethrow it and let the catch clauses
 * choose by type. A group of exceptions is judged by its first one, recursively.
 */
#include "velkit/errors.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/multiple_exceptions.hpp>
#include <boost/system/system_error.hpp>
#include <nlohmann/json.hpp>

namespace velkit {

bool isCancellation(const std::exception_ptr& e) {
  if (!e) return false;
  try {
    std::rethrow_exception(e);
  } catch (const boost::system::system_error& se) {
    return se.code() == boost::asio::error::operation_aborted;
  } catch (const boost::asio::multiple_exceptions& m) {
    // Operations awaited together and cancelled together fail with the first one's failure.
    return isCancellation(m.first_exception());
  } catch (...) {
    return false;
  }
}

// Does nothing for a null pointer, because isCancellation answers false before any rethrow.
void rethrowIfCancelled(const std::exception_ptr& e) {
  if (isCancellation(e)) std::rethrow_exception(e);
}

std::string messageOf(const std::exception& e) {
  if (const auto* f = dynamic_cast<const MessageError*>(&e)) return f->message();
  return e.what();
}

std::string describe(const std::exception_ptr& e) {
  if (!e) return "";
  if (isCancellation(e)) return "cancelled";
  try {
    std::rethrow_exception(e);
  } catch (const boost::asio::multiple_exceptions& m) {
    return describe(m.first_exception());
  } catch (const AssertionFailure& f) {
    return f.message().empty() ? "assertion failed" : f.message();
  } catch (const nlohmann::json::exception& ex) {
    // Its text less the "[json.exception.<kind>.<id>] " tag.
    std::string_view what = ex.what();
    // Both ends of the tag must be found before it is cut, so a text without it stays whole; close
    // + 2 skips the "] " itself.
    if (auto close = what.find("] "); what.starts_with("[json.exception.") && close != std::string_view::npos)
      what.remove_prefix(close + 2);
    if (!what.empty()) return std::string(what);
  } catch (const std::exception& ex) {
    if (std::string message = messageOf(ex); !message.empty()) return message;
  } catch (...) {
  }
  // Reached by exceptions of no standard type and by those whose text is empty.
  return "unknown failure";
}

}  // namespace velkit
