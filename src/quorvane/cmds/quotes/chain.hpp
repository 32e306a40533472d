#pragma once
// Option chains: how long one fetch of a chain from the broker may take.
#include <chrono>

namespace quorvane {

// The bound on one chain fetch (180 seconds); tests shorten it.
extern std::chrono::steady_clock::duration chainFetchTimeout;

}  // namespace quorvane
