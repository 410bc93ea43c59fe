#pragma once

#include "Core/ComRefCounted.h"

// The GPU marching-cubes extractor that the renderer keeps for the procedural scene
// effects; its passes come with those effects.
class FMarchingCubesExtractor : public FComRefCounted
{
};
