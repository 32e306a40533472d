#pragma once
// Four doubles at a time, for loops over plain arrays written with GCC's vector extensions.
#include <cstddef>
#include <cstdint>
#include <cstring>

// A loop built twice, plain and for 256-bit vector units, the wider build taken where the
// processor has it. Units that fuse multiply and add are left out of these builds: a fused step
// would round differently.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define VELKIT_LANE_KERNEL __attribute__((target_clones("avx2", "default")))
#else
#define VELKIT_LANE_KERNEL
#endif

namespace velkit::lanes {

// Four doubles, and the matching lane masks (all ones where a comparison holds).
using Doubles = double __attribute__((vector_size(32)));
using Masks = std::int64_t __attribute__((vector_size(32)));
inline constexpr std::size_t kLanes = sizeof(Doubles) / sizeof(double);

// Vectors pass by reference only: by value their passing would depend on the target.
inline void load(Doubles& v, const double* p) { std::memcpy(&v, p, sizeof v); }
inline void store(double* p, const Doubles& v) { std::memcpy(p, &v, sizeof v); }

}  // namespace velkit::lanes
