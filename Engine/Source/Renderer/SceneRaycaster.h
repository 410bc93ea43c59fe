#pragma once

#include "Renderer/SceneRendererInterface.h"

// The ray-traced scene renderer. Until it exists (and on devices without DirectX
// Raytracing) Init fails and the renderer front end's factory returns null.
class FSceneRaycaster : public FSceneRendererInterface
{
public:
    bool Init(uint32_t width, uint32_t height, int32_t sampleCount, int32_t sampleQuality, FVectorXMV worldUpAxis) override
    {
        return false;
    }
    bool IsRayTraced() const override { return true; }
};
