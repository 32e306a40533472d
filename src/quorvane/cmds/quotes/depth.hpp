#pragma once
// Pauses of the depth command; tests shorten them.
#include <chrono>

namespace quorvane {

struct DepthPauses {
  std::chrono::steady_clock::duration recheck = std::chrono::milliseconds(1);   // after a failed check
  std::chrono::steady_clock::duration warmup = std::chrono::milliseconds(150);  // between warm-up checks
  std::chrono::steady_clock::duration snapshot = std::chrono::seconds(1);       // between snapshots
};

// The pauses every depth run uses.
DepthPauses& depthPauses();

}  // namespace quorvane
