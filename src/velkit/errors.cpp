#include "velkit/errors.hpp"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

namespace velkit {

bool isCancellation(const std::exception_ptr& e) {
  if (!e) return false;
  try {
    std::rethrow_exception(e);
  } catch (const boost::system::system_error& se) {
    return se.code() == boost::asio::error::operation_aborted;
  } catch (...) {
    return false;
  }
}

void rethrowIfCancelled(const std::exception_ptr& e) {
  if (isCancellation(e)) std::rethrow_exception(e);
}

std::string describe(const std::exception_ptr& e) {
  if (!e) return "";
  if (isCancellation(e)) return "cancelled";
  try {
    std::rethrow_exception(e);
  } catch (const AssertionFailure& f) {
    return *f.what() ? f.what() : "assertion failed";
  } catch (const std::exception& ex) {
    if (*ex.what()) return ex.what();
  } catch (...) {
  }
  return "unknown failure";
}

}  // namespace velkit
