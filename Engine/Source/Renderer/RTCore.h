#pragma once

#include "Core/ComRefCounted.h"
#include "Core/NameKey.h"

// A ray-tracing pipeline core built from a description file. This platform has no ray
// tracing and no compiler for ray-tracing libraries, so no core ever builds its pipeline:
// every core is invalid and the renderer front end caches none.
class FRTCore : public FComRefCounted
{
public:
    explicit FRTCore(const char* path);

    bool IsValid() const { return false; }
    FNameKey GetPathKey() const { return PathKey; }

private:
    FNameKey PathKey = 0;
};
