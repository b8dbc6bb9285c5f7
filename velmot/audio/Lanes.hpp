#pragma once

#include <cstdint>
#include <cstring>
#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace velmot::lanes {

// Four floats, their bit patterns and doubles in the compiler's vector types (SSE2 on x86-64, NEON
// on arm64). The audio passes are written in these rather than left to the optimiser: gcc at -O2
// vectorises no loop whose length it does not know, and reorders no float sum.
typedef float Floats4 __attribute__((vector_size(16)));
typedef int32_t Bits4 __attribute__((vector_size(16)));
typedef double Doubles2 __attribute__((vector_size(16)));
// Only converted to and split at once: both compilers turn that into two conversions of halves,
// where picking the lanes out one by one costs gcc a shuffle each.
typedef double Doubles4 __attribute__((vector_size(32)));

inline Floats4 load(const float* at)
{
    Floats4 lanes;
    std::memcpy(&lanes, at, sizeof lanes);
    return lanes;
}

inline void store(float* at, Floats4 lanes) { std::memcpy(at, &lanes, sizeof lanes); }

inline Bits4 bits(Floats4 lanes) { return reinterpret_cast<Bits4>(lanes); }
inline Floats4 floats(Bits4 lanes) { return reinterpret_cast<Floats4>(lanes); }

constexpr int32_t kMagnitude = 0x7fffffff; // the bits of a float but its sign
inline Floats4 magnitude(Floats4 lanes) { return floats(bits(lanes) & kMagnitude); }

// a > b ? a : b and a < b ? a : b, lane by lane: b where either is NaN. SSE's maximum and minimum are
// exactly these, one instruction each where gcc would mask and merge.
inline Floats4 larger(Floats4 a, Floats4 b)
{
#if defined(__SSE__)
    return _mm_max_ps(a, b);
#else
    return a > b ? a : b;
#endif
}

inline Floats4 smaller(Floats4 a, Floats4 b)
{
#if defined(__SSE__)
    return _mm_min_ps(a, b);
#else
    return a < b ? a : b;
#endif
}

} // namespace velmot::lanes
