#include "velkit/errors.hpp"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>
#include <cxxabi.h>
#include <typeinfo>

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
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    int status = 0;
    const char* mangled = typeid(ex).name();
    char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    std::string type = status == 0 && demangled ? demangled : mangled;
    std::free(demangled);
    return type + ": " + ex.what();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace velkit
