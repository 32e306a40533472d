/*
 * Reports on the command system itself, both as printed tables and as a returned value. The mode
 * decides which of three sections run: command listing, files and statistics. The listings are
 * built from the command registry, while the statistics combine it with the command table.
 * Returned data for the listings is gathered before anything is printed, whereas the statistics
 * are computed and printed in one step.
 */
#include <fmt/format.h>

#include <algorithm>

#include "quorvane/cmds/base.hpp"
#include "quorvane/cmds/cmdtable.hpp"
#include "quorvane/cmds/listing.hpp"
#include "velkit/table/frame.hpp"

namespace quorvane {

struct IOpMeta : IOp {
  static constexpr const char* doc = R"(Show internal command system state and debug information.

    Usage:
        meta [mode]

    Arguments:
        * mode: Display mode ('summary', 'detail', 'files', 'stats', 'all')

    Returns:
        Dictionary with keys:
            - mode: Current display mode
            - commands: List of commands (summary/detail modes)
            - files: Commands grouped by source file (files mode)
            - statistics: System statistics (stats mode)

    Examples:
        # Show summary view
        meta

        # Show statistics only
        meta stats

        # Show detailed view
        meta detail
    )";

  std::string mode = "summary";

  std::vector<DArg> argmap() override {
    return {velkit::arg("mode", mode,
                        {.deflt = std::string("summary"),
                         .desc = "Display mode: 'summary' (default), 'detail', 'files', or 'stats'"})};
  }

  asio::awaitable<Value> run() override {
    const std::string m = velkit::lower(mode);
    // All four keys are present in every mode, and sections that were not asked for stay empty. An
    // unrecognised mode therefore prints nothing and answers only its own name with empty
    // sections.
    Value result = {{"mode", m}, {"commands", Value::array()}, {"files", Value::array()}, {"statistics", Value::object()}};
    // `all` turns on the three sections and uses the detailed form of the listing. `details` is
    // accepted as another spelling of `detail`.
    const bool detailed = m == "detail" || m == "details" || m == "all";
    const bool listing = detailed || m == "summary";
    const bool files = m == "files" || m == "all";
    const bool stats = m == "stats" || m == "all";

    if (listing) result["commands"] = co_await get_command_listing(detailed);
    if (files) result["files"] = co_await get_files_listing();

    if (listing) co_await show_command_listing(detailed);
    if (files) co_await show_files_listing();
    if (stats) result["statistics"] = co_await show_statistics();
    co_return result;
  }

  // Show all commands organized by category with their source files.
  asio::awaitable<void> show_command_listing(bool detailed = false) {
    std::vector<std::string> columns{"Category", "Command", "Aliases", "Class"};
    // The extra columns depend on the same flag that is passed to `commandListing`, so the two
    // must stay in step.
    if (detailed) {
      columns.push_back("File");
      columns.push_back("Description");
    }
    auto table = velkit::Table::fromRecords(cmds::commandListing(commandRegistry(), detailed), columns);
    velkit::printFrame(table, detailed ? "Command System Detailed View" : "Command System Overview");
    co_return;
  }

  // Show commands grouped by source file.
  asio::awaitable<void> show_files_listing() {
    auto table = velkit::Table::fromRecords(cmds::filesListing(commandRegistry()),
                                            {"File", "Command", "Class", "Category"});
    velkit::printFrame(table, "Commands by Source File");
    co_return;
  }

  // Show command system statistics.
  asio::awaitable<Value> show_statistics() {
    const auto& table = cmds::CMDTABLE();
    const auto& registry = commandRegistry();
    Value counts = Value::object();
    std::int64_t commands = 0;
    // This counts words in the table, so a class found under three words adds 3. The number of
    // distinct classes is reported separately from the registry.
    for (const auto& [category, words] : table) {
      counts[category] = words.size();
      commands += static_cast<std::int64_t>(words.size());
    }
    std::int64_t aliases = 0;
    // The first name of a class is not an alias, hence the minus one: names of sizes 1, 3 and 2
    // give 0 + 2 + 1 = 3. The size is made signed before subtracting.
    for (const auto& cls : registry) aliases += static_cast<std::int64_t>(cls.names.size()) - 1;

    const std::string rule(60, '='), thin(60, '-');
    spdlog::info("{}", rule);
    spdlog::info("COMMAND SYSTEM STATISTICS");
    spdlog::info("{}", rule);
    spdlog::info("");
    spdlog::info("Total Categories:       {}", table.size());
    spdlog::info("Total Commands:         {}", commands);
    spdlog::info("Unique Command Classes: {}", registry.size());
    spdlog::info("Total Command Aliases:  {}", aliases);
    spdlog::info("");
    spdlog::info("Commands by Category:");
    spdlog::info("{}", thin);
    std::vector<std::pair<std::string, std::int64_t>> byName;
    for (const auto& [category, n] : counts.items()) byName.emplace_back(category, n.get<std::int64_t>());
    // Copied before the sort by name, because the two outputs are ordered differently: the log
    // lines by category name, the table by size.
    auto byCount = byName;
    std::sort(byName.begin(), byName.end());
    for (const auto& [category, n] : byName) spdlog::info("  {:<30} {:>3} commands", category, n);
    spdlog::info("");
    spdlog::info("{}", rule);

    // Largest category first. The stable sort leaves categories of equal size in the order in
    // which `counts` listed them.
    std::stable_sort(byCount.begin(), byCount.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    Value rows = Value::array();
    for (const auto& [category, n] : byCount) rows.push_back({{"Category", category}, {"Commands", n}});
    // Added after sorting, since the total would otherwise be sorted among the categories instead
    // of closing the table.
    rows.push_back({{"Category", "TOTAL"}, {"Commands", commands}});
    velkit::printFrame(velkit::Table::fromRecords(rows, {"Category", "Commands"}), "Commands per Category");

    Value statistics = Value::object();
    statistics["total_categories"] = table.size();
    statistics["total_commands"] = commands;
    statistics["unique_command_classes"] = registry.size();
    statistics["total_aliases"] = aliases;
    statistics["category_counts"] = counts;
    co_return statistics;
  }
};

}  // namespace quorvane

QUORVANE_COMMAND(utilities, meta, IOpMeta, "meta")
