#pragma once

#include <cmath>

// Sort keys that can be NaN (distances of degenerate bounds) in a total order: numbers by
// value, every NaN after every number and NaNs equal to each other. std::sort needs a strict
// weak order; a plain < on NaN is not one.
inline bool SortKeyLess(float a, float b)
{
    if (std::isnan(a))
        return false;
    return std::isnan(b) || a < b;
}

// Larger numbers first, NaN still last.
inline bool SortKeyGreater(float a, float b)
{
    if (std::isnan(a))
        return false;
    return std::isnan(b) || a > b;
}
