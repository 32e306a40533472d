#pragma once
// Position eviction: how long it waits for a quote (a delta, or a first bid and ask).
#include <chrono>

namespace quorvane {

// The bound on each wait for a live value of a position's quote (10 seconds); tests shorten it.
extern std::chrono::steady_clock::duration evictQuoteTimeout;

}  // namespace quorvane
