#pragma once
// The console's command-line options and the environment it reads.
#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvane::app {

struct Settings {
  std::string dataDir;  // default: $QUORVANE_DATA_DIR, else ~/.local/share/quorvane
  int clientId = 0;
  std::uint64_t seed = 1;
  std::string logLevel = "info";  // one of logLevels()
  // The moment the simulated market starts at; nothing for the system clock's now.
  std::optional<std::chrono::system_clock::time_point> simTime;
  bool help = false;  // -h / --help was given
};

// A refused command line; the message names the option.
struct OptionError : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};

// The log levels --log-level takes, from the most detailed.
const std::vector<std::string>& logLevels();

// The --help text: every option and environment variable.
const char* usageText();

// The data folder when --data-dir is not given.
std::string defaultDataDir();

// A "YYYY-MM-DD HH:MM" or "YYYY-MM-DD HH:MM:SS" US/Eastern wall-clock time as a moment;
// throws OptionError naming --sim-time when the text is not one.
std::chrono::system_clock::time_point parseSimTime(const std::string& text);

// Reads the options (argv[0] is the program); throws OptionError for an unknown option, a
// missing value or a value that does not read.
Settings parseArgs(int argc, const char* const* argv);

}  // namespace quorvane::app
