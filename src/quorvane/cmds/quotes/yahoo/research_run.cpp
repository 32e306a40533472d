/*
 * Takes a research command from typed symbol to answer: the blocking fetch runs on a worker while
 * the coroutine waits, and whether it brought data decides between the built result and an error.
 */
#include "quorvane/cmds/quotes/yahoo/research_run.hpp"

#include <utility>

#include "quorvane/cmds/service_reply.hpp"
#include "velkit/async.hpp"

namespace quorvane::research {

boost::asio::awaitable<Value> researchRun(const AppCore& core, std::string symbolField, ResearchCommand command) {
  std::string sym = normalizeSymbol(symbolField);
  if (sym.empty()) co_return symbolRequired(command.usage);
  // sym is captured by copy, since the answer below still needs it.
  auto fetch = [run = serviceRun(core), sym, read = command.fetch] { return read(run, sym); };
  Fetched got = co_await velkit::run_blocking(std::move(fetch));
  if (!got.data.empty()) co_return command.build(sym, got.data);
  std::string message = command.noData;
  if (got.serviceFailure) message += std::string(": ") + got.serviceFailure->what();
  co_return noDataError(sym, message);
}

}  // namespace quorvane::research
