// quorvane: the interactive trading console, on the simulated broker by default.
#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string_view>

#include "app/client_lock.hpp"
#include "app/console.hpp"
#include "app/data_folder.hpp"
#include "app/full_write.hpp"
#include "app/market_notice.hpp"
#include "app/options.hpp"
#include "app/ending_signals.hpp"
#include "app/start_moment.hpp"
#include "app/terminal_output.hpp"
#include "app/text_locale.hpp"
#include "quorvane/clients/service_http.hpp"
#include "quorvane/cmds/cmdtable.hpp"
#include "quorvane/cmds/package.hpp"
#include "quorvane/cmds/dispatch.hpp"
#include "quorvane/core/app_core.hpp"
#include "quorvane/core/market_calendar.hpp"
#include "quorvane/core/quote_view.hpp"
#include "quorvane/core/tasks.hpp"
#include "quorvane/sim/broker.hpp"
#include "velkit/clock.hpp"
#include "velkit/completion.hpp"
#include "velkit/error_tally.hpp"
#include "velkit/errors.hpp"
#include "velkit/guardrun/guardrun.hpp"
#include "velkit/logline.hpp"
#include "velkit/table/frame.hpp"
#include "velkit/words.hpp"

namespace asio = boost::asio;
using namespace quorvane;

namespace {

// Exit status of a script cut short by Ctrl-C, as shells report a death by SIGINT.
constexpr int kInterruptedStatus = app::signalStatus(SIGINT);

// How long an ending by SIGTERM or SIGHUP waits for a terminal that takes no output (stopped with
// Ctrl-S, or gone) before what is left is dropped.
constexpr std::chrono::seconds kTerminalWaitAtSignal{2};

using app::Settings;

// Log lines, and the runner's own lines ("Done!"), go to standard error; results keep
// standard output to themselves. Whatever a line echoes shows with its control characters
// escaped.
void setupLogging(const std::string& level) {
  // The sink writes through a stream that waits for room, as the results do; colours only on a
  // terminal that shows them (a dumb one shows codes as text).
  std::FILE* err = app::fullWriteFile(STDERR_FILENO);
  if (!err) err = stderr;
  const char* term = std::getenv("TERM");
  bool colours = ::isatty(STDERR_FILENO) && term && *term && std::string_view(term) != "dumb";
  auto mode = colours ? spdlog::color_mode::always : spdlog::color_mode::never;
  auto sink = std::make_shared<spdlog::sinks::ansicolor_sink<spdlog::details::console_mutex>>(err, mode);
  // The error tally lets a script fail on an error a line, or something beside it, logged. The
  // logger is synchronous: the tally reads the log origin and notice mark of the thread that logs.
  auto logger = std::make_shared<spdlog::logger>("quorvane", spdlog::sinks_init_list{sink, velkit::errorTally()});
  logger->set_formatter(velkit::printableFormatter("%H:%M:%S.%e %^%-7l%$ %v"));
  logger->set_level(spdlog::level::from_str(level == "warning" ? "warn" : level));
  spdlog::set_default_logger(logger);
  velkit::setRunnerOutput([](const std::string& line) { spdlog::info("{}", line); });
}

// With --sim-time every clock of the process (the simulated market's among them) starts there.
void setupClock(const Settings& s) {
  if (s.simTime) velkit::setClock(std::make_shared<velkit::ShiftedClock>(*s.simTime));
}

// The start's last step: the simulated moment, and outside a session when the market opens.
void noticeStartingMoment(const Settings& s) {
  if (s.simTime) {
    auto local = easternLocal(*s.simTime);
    bool seconds = (local - date::floor<std::chrono::minutes>(local)).count() != 0;
    spdlog::info("Simulated time starts at {} US/Eastern", date::format(seconds ? "%F %T" : "%F %R", local));
  }
  if (auto line = app::closedMarketNotice(marketBrokerCalendar(), velkit::clock().now())) spdlog::info("{}", *line);
}

// The session proper: connects, restores the live view and runs the lines; answers the exit
// status. A failure (at start-up or later) is printed and ends the program with status 1, since
// the runner would only log it and idle on; a script ends with 1 when runScript answers false.
asio::awaitable<int> runSession(AppCore& core, SimBroker& sim, const Settings& s, bool interactive) {
  bool started = false;
  try {
    co_await sim.connect(s.clientId);
    sim.start();
    co_await core.quotes().restoreClientSnapshot();
    if (!core.quotes().quoteState.empty()) spdlog::info("Restored {} live quotes", core.quotes().quoteState.size());
    started = true;
    if (interactive) {
      co_await app::runInteractive(core, s.dataDir + "/history");
      co_return 0;
    }
    co_return co_await app::runScript(core) ? 0 : 1;
  } catch (const velkit::SystemExit&) {
    throw;
  } catch (const velkit::KeyboardInterrupt&) {
    throw;
  } catch (...) {
    velkit::rethrowIfCancelled(std::current_exception());
    std::cerr << "quorvane: " << (started ? "" : "cannot start: ")
              << velkit::printable(velkit::describe(std::current_exception())) << std::endl;
  }
  co_return 1;
}

// The exit status of a session ended by its stop's `cause`: the first signal's, as shells report
// a death by it (Ctrl-C ends an interactive session as quit does), or 1 when standard output
// refused the results.
int stopStatus(int cause, bool interactive) {
  if (cause == SessionStop::kResultsUnwritten) return 1;
  if (cause == SIGINT) return interactive ? 0 : kInterruptedStatus;
  return app::signalStatus(cause);
}

// The session's end by its stop, once the loop has heard of it (SIGTERM, SIGHUP, refused results).
struct Ending {
  velkit::Completion arrived;

  void arrive() {
    if (!arrived.signalled()) arrived.signal();
  }
};

// Waits for the ending; answers the status its stop names.
asio::awaitable<int> endingSignal(Ending& ending, const SessionStop& stop, bool interactive) {
  for (bool arrived = false; !arrived;) {
    auto wait = ending.arrived.wait(std::chrono::hours(24));  // named: see velkit::withTimeout
    arrived = co_await std::move(wait);
  }
  co_return stopStatus(stop.signal(), interactive);
}

// The session, cut short by SIGTERM or SIGHUP as by Ctrl-C, or by results standard output
// refused; it then answers the status of its stop's first cause.
asio::awaitable<int> runSessionUntilSignalled(AppCore& core, SimBroker& sim, const Settings& s, bool interactive,
                                              Ending& endings) {
  auto ex = co_await asio::this_coro::executor;
  auto group = asio::experimental::make_parallel_group(
      asio::co_spawn(ex, runSession(core, sim, s, interactive), asio::deferred),
      asio::co_spawn(ex, endingSignal(endings, core.stop(), interactive), asio::deferred));
  auto [order, failure, status, unsignalled, signalStatus] =
      co_await group.async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  if (order[0] == 1 && !unsignalled && (!failure || velkit::isCancellation(failure))) co_return signalStatus;
  if (failure) std::rethrow_exception(failure);
  co_return status;
}

// The program's one task. It always ends the runner's loop with an exit request, or with the
// cancellation of Ctrl-C. However the session ends (the script's end, quit, the end of input,
// Ctrl-C, SIGTERM or SIGHUP, a failure), what still runs is cut off first, while the broker, the
// quote view and the stores exist. `everythingEnded` is set once all of it has ended within the
// stop limit: else what is left still refers to the core.
asio::awaitable<void> session(AppCore& core, SimBroker& sim, const Settings& s, bool interactive,
                              Ending& endings, bool& everythingEnded) {
  auto ex = co_await asio::this_coro::executor;
  // The connection keeper: a dropped broker connection is made again until the session ends.
  struct Keeper {
    asio::cancellation_signal stop;
    velkit::Completion ended;
  };
  auto keeper = std::make_shared<Keeper>();
  asio::co_spawn(ex, core.keepConnected(),
                 asio::bind_cancellation_slot(keeper->stop.slot(), [keeper](std::exception_ptr) { keeper->ended.signal(); }));
  std::exception_ptr ending;
  int status = 1;
  try {
    status = co_await runSessionUntilSignalled(core, sim, s, interactive, endings);
  } catch (...) {
    ending = std::current_exception();
  }
  co_await asio::this_coro::reset_cancellation_state();  // a session cut short by Ctrl-C still ends its work
  keeper->stop.emit(asio::cancellation_type::all);
  bool ended = co_await core.endSession();
  if (!co_await keeper->ended.wait(kStopLimit)) {
    spdlog::warn("The broker connection keeper still runs {} s after it was stopped", kStopLimit.count());
    ended = false;
  }
  everythingEnded = ended;
  sim.stop();
  if (ending) std::rethrow_exception(ending);
  throw velkit::SystemExit(status);
}

}  // namespace

int main(int argc, char** argv) {
  bool interactive = ::isatty(STDIN_FILENO);
  if (interactive) {
    app::useEnvironmentCharset();  // before any thread starts
    std::signal(SIGQUIT, SIG_IGN);  // Ctrl-\ ends no interactive session, as in a shell
  }
  app::writeStandardStreamsInFull();
  Settings settings;
  try {
    settings = app::parseArgs(argc, argv);
  } catch (const app::OptionError& e) {
    std::cerr << "quorvane: " << velkit::printable(e.what()) << "\n(quorvane --help lists the options)\n";
    return 2;
  }
  if (settings.help) {
    std::cout << app::usageText() << "\n";
    return 0;
  }
  setupLogging(settings.logLevel);
  setupClock(settings);
  // Ctrl-S pauses the display only.
  std::optional<app::TerminalOutput> output;
  if (interactive) output.emplace(STDOUT_FILENO);
  // Everything runs on the runner's loop: Ctrl-C cancels every task, waits, and closes it.
  auto loop = velkit::currentLoop();
  // From here a signal that ends the session stops it: nothing starts after it, even while the
  // session is still starting. Ctrl-C ends the loop's run; SIGTERM and SIGHUP end the session.
  auto stop = std::make_shared<SessionStop>();
  Ending endings;
  loop->leaveInterruptsToProgram();
  std::optional<app::EndingSignals> signals;
  try {
    signals.emplace(loop->executor(), stop, [&loop, &endings](int signo) {
      if (signo == SIGINT) loop->interrupt();
      else endings.arrive();
    });
  } catch (const std::exception&) {
    std::cerr << "quorvane: cannot start: " << velkit::printable(velkit::describe(std::current_exception())) << "\n";
    return 1;
  }
  // Results that standard output refuses end the session as a stop does: it is named once, no
  // later line runs, and the status is 1. A broken pipe ends the process by its signal first; a
  // terminal that fails has hung up, which ends the session as SIGHUP does.
  if (!::isatty(STDOUT_FILENO))
    app::onResultsRefused([stop, ex = loop->executor(), &endings](int err) {
      stop->request(SessionStop::kResultsUnwritten);
      const std::string why = "quorvane: cannot write results: " + std::string(std::strerror(err)) + "\n";
      app::writeInFull(STDERR_FILENO, why);
      asio::post(ex, [&endings] { endings.arrive(); });
    });
  struct RefusalHeard {  // what the hook reaches ends with main
    ~RefusalHeard() { app::onResultsRefused({}); }
  } refusalHeard;
  // Tables printed give up between rows once the session is ending.
  velkit::setFrameSink([token = stop->token()](const velkit::Table& table, const std::string& title) {
    velkit::renderFrame(std::cout, table, title, token);
    std::cout.flush();
  });
  std::unique_ptr<AppCore> core;
  SimBroker* sim = nullptr;
  std::unique_ptr<cmds::Dispatch> dispatch;
  try {
    if (settings.simTime)
      if (auto why = app::startRefusal(marketBrokerCalendar(), *settings.simTime)) throw velkit::ValueError(*why);
    app::prepareDataFolder(settings.dataDir);
    app::lockClient(settings.dataDir, settings.clientId);
    SimBroker::Options simOptions;
    simOptions.stop = stop->token();
    auto broker = std::make_unique<SimBroker>(loop->executor(), marketBrokerCalendar(), settings.seed, simOptions);
    sim = broker.get();
    core = std::make_unique<AppCore>(loop->executor(), std::move(broker),
                                     AppCore::Options{.clientId = settings.clientId,
                                                      .storePath = settings.dataDir + "/store.sqlite",
                                                      .dataDir = settings.dataDir,
                                                      .stop = stop});
    core->services = serviceSettingsFromEnvironment();
    if (!core->services.voxbellUrl.empty()) core->speak.url = core->services.voxbellUrl;
    clients::applyServiceSettings(*core->speak.client, core->services);
    cmds::loadCommandPackage();
    dispatch = std::make_unique<cmds::Dispatch>();
    cmds::attach(*core, *dispatch);
    if (!stop->requested()) noticeStartingMoment(settings);
  } catch (const std::exception&) {
    if (stop->requested()) return stopStatus(stop->signal(), interactive);  // a wait the stop ended
    std::cerr << "quorvane: cannot start: " << velkit::printable(velkit::describe(std::current_exception())) << "\n";
    return 1;
  }

  // The session always ends by SystemExit; a run that returns was cut short by Ctrl-C, which
  // ends an interactive session as quit does but fails an unfinished script.
  int rc = stopStatus(SIGINT, interactive);
  bool everythingEnded = false;
  try {
    velkit::guardrun(session(*core, *sim, settings, interactive, endings, everythingEnded));
    if (stop->requested()) rc = stopStatus(stop->signal(), interactive);  // cut short: by the first cause
  } catch (const velkit::SystemExit& e) {
    rc = e.code;
  } catch (const std::exception&) {
    std::cerr << "quorvane: " << velkit::printable(velkit::describe(std::current_exception())) << "\n";
    rc = 1;
  }
  signals->restoreDefault(SIGINT);  // with the loop closed, Ctrl-C ends the process as it would any
  std::cout.flush();
  std::fflush(nullptr);
  // Quit waits for a paused display to take the rest; a signal waits a little only.
  bool signalled = rc == app::signalStatus(SIGTERM) || rc == app::signalStatus(SIGHUP);
  if (output) output->end(signalled ? std::optional<std::chrono::milliseconds>(kTerminalWaitAtSignal) : std::nullopt);
  // What did not end would be destroyed with the loop, after the core it refers to: the process
  // ends here, its output written.
  if (!everythingEnded) std::_Exit(rc);
  return rc;
}
