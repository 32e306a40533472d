// quorvane: the interactive trading console, on the simulated broker by default.
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "console.hpp"
#include "quorvane/cmds/cmdtable.hpp"
#include "quorvane/cmds/dispatch.hpp"
#include "quorvane/core/app_core.hpp"
#include "quorvane/core/quote_view.hpp"
#include "quorvane/sim/broker.hpp"
#include "velkit/errors.hpp"
#include "velkit/guardrun/guardrun.hpp"

namespace asio = boost::asio;
using namespace quorvane;

namespace {

struct Settings {
  std::string dataDir;
  int clientId = 0;
  std::uint64_t seed = 1;
  std::string logLevel = "info";
};

const char* kUsage = R"(usage: quorvane [options]

Options:
  --data-dir DIR    folder for the persistent store and history
                    (default: $QUORVANE_DATA_DIR, else ~/.local/share/quorvane)
  --client-id N     broker client id (default: 0)
  --seed N          seed of the simulated broker (default: 1)
  --log-level L     trace, debug, info, warning, error (default: info)
  -h, --help        this text

Lines come from the prompt, or from standard input when it is not a terminal.)";

std::string defaultDataDir() {
  if (const char* d = std::getenv("QUORVANE_DATA_DIR"); d && *d) return d;
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : ".") + "/.local/share/quorvane";
}

Settings parseArgs(int argc, char** argv) {
  Settings s;
  s.dataDir = defaultDataDir();
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw std::invalid_argument("missing value for " + a);
      return argv[++i];
    };
    if (a == "-h" || a == "--help") {
      std::cout << kUsage << "\n";
      std::exit(0);
    } else if (a == "--data-dir") {
      s.dataDir = value();
    } else if (a == "--client-id") {
      s.clientId = std::stoi(value());
    } else if (a == "--seed") {
      s.seed = std::stoull(value());
    } else if (a == "--log-level") {
      s.logLevel = value();
    } else {
      throw std::invalid_argument("unknown option " + a);
    }
  }
  return s;
}

void setupLogging(const std::string& level) {
  auto logger = spdlog::stderr_color_mt("quorvane");
  logger->set_pattern("%H:%M:%S.%e %^%-7l%$ %v");
  logger->set_level(spdlog::level::from_str(level == "warning" ? "warn" : level));
  spdlog::set_default_logger(logger);
}

// The program's one task. It always ends the runner's loop with an exit request: a failure
// (at start-up or later) is printed and ends the program with status 1, since the runner would
// only log it and idle on.
asio::awaitable<void> session(AppCore& core, SimBroker& sim, const Settings& s, bool interactive) {
  bool started = false;
  try {
    co_await sim.connect(s.clientId);
    sim.start();
    // The connection keeper: a dropped broker connection is made again unless exiting.
    auto ex = co_await asio::this_coro::executor;
    asio::co_spawn(ex, core.keepConnected(), asio::detached);
    co_await core.quotes().restoreClientSnapshot();
    if (!core.quotes().quoteState.empty()) spdlog::info("Restored {} live quotes", core.quotes().quoteState.size());
    started = true;
    if (interactive)
      co_await app::runInteractive(core, s.dataDir + "/history");
    else
      co_await app::runScript(core);
  } catch (const velkit::SystemExit&) {
    throw;
  } catch (const velkit::KeyboardInterrupt&) {
    throw;
  } catch (...) {
    velkit::rethrowIfCancelled(std::current_exception());
    std::cerr << "quorvane: " << (started ? "" : "cannot start: ") << velkit::describe(std::current_exception())
              << std::endl;
    sim.stop();
    throw velkit::SystemExit(1);
  }
  sim.stop();
  throw velkit::SystemExit(0);  // ends the runner's loop
}

}  // namespace

int main(int argc, char** argv) {
  Settings settings;
  try {
    settings = parseArgs(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "quorvane: " << e.what() << "\n" << kUsage << "\n";
    return 2;
  }
  setupLogging(settings.logLevel);
  // Everything runs on the runner's loop: Ctrl-C cancels every task, waits, and closes it.
  auto loop = velkit::currentLoop();
  std::unique_ptr<AppCore> core;
  SimBroker* sim = nullptr;
  std::unique_ptr<cmds::Dispatch> dispatch;
  try {
    std::filesystem::create_directories(settings.dataDir);
    auto broker = std::make_unique<SimBroker>(loop->executor(), settings.seed);
    sim = broker.get();
    core = std::make_unique<AppCore>(loop->executor(), std::move(broker),
                                     AppCore::Options{settings.clientId, settings.dataDir + "/store.sqlite", settings.dataDir});
    cmds::CMDTABLE();
    dispatch = std::make_unique<cmds::Dispatch>();
    cmds::attach(*core, *dispatch);
  } catch (const std::exception& e) {
    std::cerr << "quorvane: cannot start: " << e.what() << "\n";
    return 1;
  }

  bool interactive = ::isatty(STDIN_FILENO);
  int rc = 0;
  try {
    velkit::guardrun(session(*core, *sim, settings, interactive));
  } catch (const velkit::SystemExit& e) {
    rc = e.code;
  } catch (const std::exception& e) {
    std::cerr << "quorvane: " << velkit::describe(std::current_exception()) << "\n";
    rc = 1;
  }
  return rc;
}
