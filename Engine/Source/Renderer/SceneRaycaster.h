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
    void Prepare(const FComPointer<FRenderer>&, bool, FComPointer<FRendererSSRHistory>&, FSSRSettings&, FComPointer<FRendererRRTI>&,
        FVectorXMV&, FComPointer<FRHITexture2D>&, float (&)[4]) override
    {
    }
    void Render(const FComPointer<FRenderer>&, bool, FComPointer<FRendererSSRHistory>&, FSSRSettings&, FComPointer<FRendererRRTI>&,
        uint8_t) override
    {
    }
    bool IsRayTraced() const override { return true; }
    void AddDebugLine(const FVector3DFloat&, const FVector3DFloat&, const FVector4DFloat&) override {}
    void AddDebugBox(FVectorXMV, FVectorXMV, const FGenericMatrixXMV4x4&, const FVector4DFloat&) override {}
    void AddDebugAxes(FVectorXMV, float, const FGenericMatrixXMV4x4&) override {}
};
