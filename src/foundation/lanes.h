#pragma once
// Two lanes of doubles, for code that does one value's scalar operations on two values at once:
// each lane's products and sums are the scalar ones, bit for bit (no lane reads another, and
// contraction stays off for vectors too).

#include <cstring>

typedef double Lanes2 __attribute__((vector_size(16)));
typedef float Floats2 __attribute__((vector_size(8)));

inline Lanes2 loadLanes(const double* p)
{
    Lanes2 v;
    memcpy(&v, p, sizeof v);
    return v;
}

inline Lanes2 both(double v) { return Lanes2{v, v}; }

// Four floats and four 32-bit masks, for comparisons only (which round nothing): a comparison of
// two Floats4 gives -1 in each lane where it holds and 0 elsewhere.
typedef float Floats4 __attribute__((vector_size(16)));
typedef int Masks4 __attribute__((vector_size(16)));

inline Floats4 loadFloats4(const float* p)
{
    Floats4 v;
    memcpy(&v, p, sizeof v);
    return v;
}
