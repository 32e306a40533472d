#pragma once
// The run of a Yahoo research command: the symbol rule, one blocking fetch of guarded sections,
// and the answer built from what it read.
#include <boost/asio/awaitable.hpp>

#include <string>

#include "quorvane/clients/service_run.hpp"
#include "quorvane/cmds/quotes/research_envelope.hpp"
#include "quorvane/core/app_core.hpp"

namespace quorvane::research {

struct ResearchCommand {
  const char* usage;   // "consensus <symbol>"
  const char* noData;  // the error when nothing was read: "No consensus data available"
  Fetched (*fetch)(const clients::ServiceRunPtr& run, const std::string& symbol);  // blocking
  Value (*build)(const std::string& symbol, const Value& data);                    // data not empty
};

// The usage answer for an empty symbol (symbolRequired); else the fetch on the worker pool, and
// the result built from its data. When it read nothing: {"symbol", "error": <noData>}, followed
// by ": <failure>" when a section failed on the service.
boost::asio::awaitable<Value> researchRun(const AppCore& core, std::string symbolField, ResearchCommand command);

}  // namespace quorvane::research
