#pragma once

#include "Core/ComRefCounted.h"

// The render-target ring and temporal reprojection targets of a view; made by the scene
// renderers' issue.
class FRendererRRTI : public FComRefCounted
{
};
