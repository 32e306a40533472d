/*
 * Turns a requested stop into the error that cancelled asio operations also report.
 */
#include "velkit/stop_token.hpp"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

namespace velkit {

void StopToken::throwIfStopped() const {
  if (stopRequested()) throw boost::system::system_error(boost::asio::error::operation_aborted);
}

}  // namespace velkit
