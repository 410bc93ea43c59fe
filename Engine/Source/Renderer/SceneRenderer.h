#pragma once

#include "Renderer/SceneRendererInterface.h"

// The rasterising scene renderer. Until its passes exist it has no resources to create, so
// Init fails and the renderer front end's factory returns null, as for any failed Init.
class FSceneRenderer : public FSceneRendererInterface
{
public:
    bool Init(uint32_t width, uint32_t height, int32_t sampleCount, int32_t sampleQuality, FVectorXMV worldUpAxis) override
    {
        return false;
    }
    bool IsRayTraced() const override { return false; }
};
