#pragma once

#include <cstddef>

// Sanity checks of transforms: true when any value has a magnitude above 1e7, is infinite or
// is NaN. A count of 0 is valid.
bool HasInvalidFloats(const float* values, size_t count);
// Fixed-count forms: a 2D, 3D and 4D vector and a 4x4 matrix.
bool HasInvalidFloats2(const float* values);
bool HasInvalidFloats3(const float* values);
bool HasInvalidFloats4(const float* values);
bool HasInvalidFloats16(const float* values);
