#pragma once

#include "Core/ComRefCounted.h"

// The screen-space reflections' history target of a view; made by the scene renderers' issue.
class FRendererSSRHistory : public FComRefCounted
{
};
