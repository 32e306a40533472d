#pragma once
// The command base: every command derives from IOp and registers through `command`.
#include <boost/asio/awaitable.hpp>
#include <spdlog/spdlog.h>
#include <string>
#include <vector>

#include "quorvane/core/app_core.hpp"
#include "quorvane/core/broker.hpp"
#include "quorvane/core/tasks.hpp"
#include "velkit/dispatch.hpp"
#include "velkit/words.hpp"

namespace quorvane {

using velkit::ArgOpts;
using velkit::DArg;
using velkit::Value;
namespace asio = boost::asio;

class IOp : public velkit::Op {
 public:
  AppCore* state = nullptr;  // the application core
  BrokerLink* ib = nullptr;  // the connected broker client (orders go through state->orders())
  Cache* cache = nullptr;    // the persistent store

  void attach(AppCore& core) {
    state = &core;
    ib = core.ib();
    cache = &core.cache();
  }

  // Runs another command by name, as if typed; its errors reach this command.
  asio::awaitable<Value> runoplive(std::string cmd, std::string args = "") {
    co_return co_await state->runoplive(std::move(cmd), std::move(args));
  }
  std::shared_ptr<TaskHandle> task_create(std::string name, std::function<asio::awaitable<void>()> op) {
    return state->tasks().task_create(std::move(name), std::move(op));
  }
  // A recurring task: `op` is called afresh for each run of the schedule.
  std::shared_ptr<TaskHandle> task_create(std::string name, std::function<asio::awaitable<void>()> op,
                                          velkit::BGSchedule schedule) {
    return state->tasks().task_create(std::move(name), std::move(op), std::move(schedule));
  }

  // The registered command classes, one row each (see commandListing / filesListing).
  asio::awaitable<Value> get_command_listing(bool detailed = false);
  asio::awaitable<Value> get_files_listing();
};

// Registered command classes in registration (module load) order. Entries never move, so a
// module registering after CMDTABLE was built leaves the table's pointers valid.
velkit::CommandRegistry& commandRegistry();

// Registers a command class under its names (command word first, then aliases).
template <class T>
void command(std::string className, std::vector<std::string> names, std::string category, std::string file = "") {
  velkit::CommandClass c;
  c.className = std::move(className);
  c.names = std::move(names);
  c.category = std::move(category);
  c.doc = T::doc;
  c.file = std::move(file);
  c.create = [] { return std::make_unique<T>(); };
  commandRegistry().push_back(std::move(c));
}

// Command categories by package.
namespace category {
inline const char* const connection = "Connection";
inline const char* const orders = "Order Management";
inline const char* const portfolio = "Portfolio";
inline const char* const predicates = "Predicate Management";
inline const char* const quote_mgmt = "Quote Management";
inline const char* const quotes = "Live Market Quotes";
inline const char* const schedule = "Schedule Management";
inline const char* const tasks = "Task Management";
inline const char* const indicators = "Quotes";
inline const char* const utilities = "Utilities";
}  // namespace category

}  // namespace quorvane

// Defines the registration function of one command module: register_<pkg>_<module>().
#define QUORVANE_COMMAND(pkg, module, Class, ...) \
  QUORVANE_COMMAND_IN(pkg, module, ::quorvane::category::pkg, Class, __VA_ARGS__)
// The same for a module whose description names a category other than its package's.
#define QUORVANE_COMMAND_IN(pkg, module, cat, Class, ...)                 \
  namespace quorvane::cmds {                                              \
  void register_##pkg##_##module() {                                      \
    ::quorvane::command<Class>(#Class, {__VA_ARGS__}, cat, __FILE__);     \
  }                                                                       \
  }
