// Precompiled header: the heavy third-party headers most units include.
#pragma once
#include <boost/asio.hpp>
#include <nlohmann/json.hpp>
#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>
